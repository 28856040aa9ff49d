import type { BridgeEvent, TervoldBridge } from '../../src/lib/bridge';

type Handler = (e: BridgeEvent) => void;

/** A promise with its settle functions exposed. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * An in-memory stand-in for the shell's bridge. Each operation records its
 * call; the answers can be set per command and per subscription.
 */
export class FakeBridge implements TervoldBridge {
  invocations: Array<{ name: string; args: object }> = [];
  subscriptions: string[] = [];
  handlers = new Map<string, Handler[]>();
  minimizeCalls = 0;
  /** Answer per command name; a function is called for every invocation. */
  answers = new Map<string, () => Promise<unknown>>();
  /** Answer per event name for listen; default: resolves at once. */
  listenAnswers = new Map<string, () => Promise<number>>();
  minimizeAnswer: () => Promise<void> = () => Promise.resolve();

  invoke(name: string, args: object): Promise<unknown> {
    this.invocations.push({ name, args });
    const answer = this.answers.get(name);
    return answer ? answer() : Promise.resolve(null);
  }

  listen(event: string, handler: Handler): Promise<number> {
    this.subscriptions.push(event);
    const answer = this.listenAnswers.get(event);
    const result = answer ? answer() : Promise.resolve(this.subscriptions.length);
    return result.then((id) => {
      this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
      return id;
    });
  }

  minimize(): Promise<void> {
    this.minimizeCalls++;
    return this.minimizeAnswer();
  }

  startDragging(): Promise<void> {
    return Promise.resolve();
  }

  toggleMaximize(): Promise<void> {
    return Promise.resolve();
  }

  /** Delivers an event the way the shell does: to every handler in place. */
  emit(event: string, payload: unknown) {
    for (const handler of this.handlers.get(event) ?? []) handler({ event, payload });
  }

  invoked(name: string) {
    return this.invocations.filter((i) => i.name === name);
  }
}
