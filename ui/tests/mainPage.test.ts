import { fireEvent, isInaccessible, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import MainPage from '../src/lib/components/MainPage.svelte';
import { deferred, FakeBridge } from './support/fakeBridge';

const T0 = 1_700_000_000_000;
const MiB = 1024 * 1024;
const events = ['download-progress', 'extract-progress', 'error', 'running', 'done'];

let bridge: FakeBridge;
let log: MockInstance;
let logError: MockInstance;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  bridge = new FakeBridge();
  window.__TERVOLD_BRIDGE__ = bridge;
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  logError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__TERVOLD_BRIDGE__;
});

/** Lets promise continuations and the resulting view updates run. */
async function settle() {
  await vi.advanceTimersByTimeAsync(0);
  await tick();
}

/** Moves the clock and the timers to this many milliseconds after mount. */
async function at(ms: number) {
  await vi.advanceTimersByTimeAsync(T0 + ms - Date.now());
  await tick();
}

async function emit(event: string, payload: unknown) {
  bridge.emit(event, payload);
  await tick();
}

function mount() {
  const { container } = render(MainPage);
  const q = (selector: string) => {
    const el = container.querySelector(selector);
    if (!el) throw new Error(`no ${selector}`);
    return el as HTMLElement;
  };
  /** What the user sees, read from the rendered view. */
  const view = (): View => {
    const value = q('.speed-block > div');
    const strong = value.querySelector('strong')!;
    return {
      speed: strong.textContent,
      speedErrored: strong.classList.contains('errored'),
      unit: value.querySelector('small')?.textContent ?? null,
      label: q('.speed-block > small').textContent,
      fill: q('.progress-bar > div').style.width,
      fillHeight: q('.progress-bar > div').style.height,
      trackErrored: q('.progress-bar').classList.contains('errored'),
      error: q('.error-label').textContent,
    };
  };
  return { container, q, view };
}

interface View {
  speed: string | null;
  speedErrored: boolean;
  unit: string | null;
  label: string | null;
  fill: string;
  fillHeight: string;
  trackErrored: boolean;
  error: string | null;
}

const waiting: View = {
  speed: '--',
  speedErrored: false,
  unit: null,
  label: '',
  fill: '0%',
  fillHeight: '100%',
  trackErrored: false,
  error: '',
};

describe('MainPage start-up', () => {
  it('sets the title and subscribes to the five events one after another', async () => {
    const first = deferred<number>();
    bridge.listenAnswers.set('download-progress', () => first.promise);
    mount();
    expect(document.title).toBe('Tervold Launcher');
    await settle();
    // The next subscription waits for the one before it.
    expect(bridge.subscriptions).toEqual(['download-progress']);
    first.resolve(1);
    await settle();
    expect(bridge.subscriptions).toEqual(events);
  });

  it('starts the run 100 ms after mount once the subscriptions are in place', async () => {
    mount();
    await at(99);
    expect(bridge.invocations).toEqual([]);
    await at(100);
    expect(bridge.invocations).toEqual([{ name: 'start_download', args: {} }]);
    expect(log).toHaveBeenCalledWith('Инициализация загрузки...');
    await at(1000);
    expect(bridge.invoked('start_download')).toHaveLength(1);
  });

  /** A subscription answer that settles this many milliseconds after mount. */
  const settlesAt = (ms: number, outcome: 'resolves' | 'rejects') => () =>
    new Promise<number>((resolve, reject) =>
      setTimeout(() => (outcome === 'resolves' ? resolve(1) : reject('refused')), T0 + ms - Date.now()),
    );

  const lateSubscriptions = events.flatMap((event) =>
    (['resolves', 'rejects'] as const).map((outcome) => [event, outcome] as const),
  );
  it.each(lateSubscriptions)('waits for a late %s subscription that %s', async (event, outcome) => {
    bridge.listenAnswers.set(event, settlesAt(250, outcome));
    mount();
    await at(249);
    expect(bridge.invocations).toEqual([]);
    await at(250);
    expect(bridge.invocations).toEqual([{ name: 'start_download', args: {} }]);
    const made = outcome === 'resolves' ? events : events.slice(0, events.indexOf(event) + 1);
    expect(bridge.subscriptions).toEqual(made);
  });

  it('shows an error that the run emits right as it starts, also after late subscriptions', async () => {
    bridge.listenAnswers.set('error', settlesAt(150, 'resolves'));
    bridge.answers.set('start_download', () => {
      bridge.emit('error', 'Нет места на устройстве (os error 28)');
      return Promise.resolve(null);
    });
    const { view } = mount();
    await at(150);
    expect(bridge.invoked('start_download')).toHaveLength(1);
    expect(view()).toEqual({
      ...waiting,
      speed: 'ERR',
      speedErrored: true,
      unit: 'Mbps',
      trackErrored: true,
      error: 'Нет места на устройстве (os error 28)',
    });
  });

  it.each(events)('stops subscribing when %s fails, and still starts the run', async (failing) => {
    bridge.listenAnswers.set(failing, () => Promise.reject('refused'));
    mount();
    await settle();
    expect(bridge.subscriptions).toEqual(events.slice(0, events.indexOf(failing) + 1));
    expect(logError).toHaveBeenCalledWith('Failed to setup listeners:', 'refused');
    await at(100);
    expect(bridge.invoked('start_download')).toHaveLength(1);
  });

  it('never closes by itself when the error subscription fails', async () => {
    bridge.listenAnswers.set('error', () => Promise.reject('refused'));
    mount();
    await at(100);
    await emit('done', null);
    expect(bridge.invoked('close_app')).toEqual([]);
  });

  it.each([
    [null, 'успешно'],
    [undefined, 'успешно'],
    ['', 'успешно'],
    [0, 'успешно'],
    [false, 'успешно'],
    ['started', 'started'],
  ])('logs a start_download answer of %j as %s', async (answer, logged) => {
    bridge.answers.set('start_download', () => Promise.resolve(answer));
    mount();
    await at(100);
    expect(log).toHaveBeenCalledWith('Результат запуска:', logged);
  });

  it('works without a bridge: the start fails visibly instead of throwing', async () => {
    delete window.__TERVOLD_BRIDGE__;
    const { view } = mount();
    await at(100);
    expect(logError).toHaveBeenCalledWith('Failed to setup listeners:', expect.any(String));
    expect(view()).toMatchObject({ speed: 'ERR', error: 'the native bridge is not available' });
  });
});

type Step = (page: ReturnType<typeof mount>) => Promise<void>;
const download = (ms: number, downloaded: number, total: number): Step => async () => {
  await at(ms);
  await emit('download-progress', { downloaded, total });
};
const extract = (processed: number, total: number): Step => async () => {
  await emit('extract-progress', { processed, total });
};
const event = (name: string, payload: unknown): Step => async () => {
  await emit(name, payload);
};

describe('MainPage phases', () => {

  it.each<[string, Step[], Partial<View>]>([
    ['waiting', [], {}],
    ['downloading', [download(600, MiB, 10 * MiB)], { speed: '4.8', unit: 'Mbps', label: '10 MB', fill: '10%' }],
    [
      'unpacking a ZIP: the label keeps the download size',
      [download(600, 10 * MiB, 10 * MiB), extract(50, 200)],
      { speed: '--', unit: 'Mbps', label: '10 MB', fill: '25%' },
    ],
    [
      'unpacking a tar.gz: the label shows the archive size',
      [download(600, 190_000_000, 190_000_000), extract(32_768, 187_000_000)],
      { speed: '--', unit: 'Mbps', label: '187 MB', fill: `${(32_768 / 187_000_000) * 100}%` },
    ],
    [
      'unpacking with no download label',
      [extract(1, 3)],
      { speed: '--', unit: 'Mbps', label: '0 MB', fill: '33.33333333333333%' },
    ],
    [
      'failed before any progress',
      [event('error', 'No space left on device (os error 28)')],
      { speed: 'ERR', speedErrored: true, unit: 'Mbps', trackErrored: true, error: 'No space left on device (os error 28)' },
    ],
    [
      'failed during the download: label and bar stay',
      [download(600, MiB, 10 * MiB), event('error', 'connection reset')],
      { speed: 'ERR', speedErrored: true, unit: 'Mbps', label: '10 MB', fill: '10%', trackErrored: true, error: 'connection reset' },
    ],
    ['failed with an empty message', [event('error', '')], { speed: 'ERR', unit: 'Mbps' }],
    [
      'a download event after a failure',
      [event('error', 'boom'), download(600, MiB, 10 * MiB)],
      { speed: '4.8', speedErrored: true, unit: 'Mbps', label: '10 MB', fill: '10%', trackErrored: true, error: 'boom' },
    ],
    [
      'running changes nothing',
      [download(600, MiB, 10 * MiB), event('running', null)],
      { speed: '4.8', unit: 'Mbps', label: '10 MB', fill: '10%' },
    ],
  ])('%s', async (_name, steps, expected) => {
    const page = mount();
    await at(100);
    for (const step of steps) await step(page);
    expect(page.view()).toEqual({ ...waiting, ...expected });
  });

  it('shows a rejected start_download as a failure', async () => {
    bridge.answers.set('start_download', () => Promise.reject('command start_download not found'));
    const { view } = mount();
    await at(100);
    expect(logError).toHaveBeenCalledWith('Ошибка инициализации загрузки:', 'command start_download not found');
    expect(view()).toEqual({
      ...waiting,
      speed: 'ERR',
      speedErrored: true,
      unit: 'Mbps',
      trackErrored: true,
      error: 'command start_download not found',
    });
  });

  it('closes on done whatever the phase, without waiting for the answer', async () => {
    bridge.answers.set('close_app', () => new Promise(() => {}));
    const { view } = mount();
    await at(100);
    await emit('error', 'boom');
    const before = view();
    await emit('done', null);
    expect(bridge.invoked('close_app')).toEqual([{ name: 'close_app', args: {} }]);
    expect(view()).toEqual(before);
  });

  it('ignores a refused close_app', async () => {
    bridge.answers.set('close_app', () => Promise.reject('refused'));
    mount();
    await at(100);
    await emit('done', null);
    await settle();
    expect(bridge.invoked('close_app')).toHaveLength(1);
  });
});

describe('MainPage size label gate', () => {
  it('refreshes the label only when more than 200 ms have passed, while the bar follows every event', async () => {
    const { view } = mount();
    await at(100);
    // The first event sets the label even within 200 ms of mount.
    const steps: Array<[number, number, number, string, string]> = [
      [150, 1_000_000, 10_000_000, '10 MB', '10%'],
      [300, 2_000_000, 20_000_000, '10 MB', '10%'],
      [350, 4_000_000, 20_000_000, '10 MB', '20%'], // exactly 200 ms: kept
      [351, 5_000_000, 20_000_000, '20 MB', '25%'],
      [400, 6_000_000, 30_000_000, '20 MB', '20%'],
    ];
    for (const [ms, downloaded, total, label, fill] of steps) {
      await at(ms);
      await emit('download-progress', { downloaded, total });
      expect(view(), `at ${ms} ms`).toMatchObject({ label, fill });
    }
  });

  it('keeps the label while the clock stands behind its last refresh', async () => {
    const { view } = mount();
    await at(100);
    await at(600);
    await emit('download-progress', { downloaded: 1_000_000, total: 10_000_000 });
    vi.setSystemTime(T0 - 60_000);
    await emit('download-progress', { downloaded: 2_000_000, total: 20_000_000 });
    expect(view()).toMatchObject({ label: '10 MB', fill: '10%' });
    vi.setSystemTime(T0 + 801);
    await emit('download-progress', { downloaded: 3_000_000, total: 20_000_000 });
    expect(view()).toMatchObject({ label: '20 MB', fill: '15%' });
  });
});

describe('MainPage controls', () => {
  it('minimizes through the bridge and ignores a refusal', async () => {
    bridge.minimizeAnswer = () => Promise.reject('not allowed');
    const { container } = mount();
    await fireEvent.click(container.querySelector('img[alt="minimize"]')!.closest('button')!);
    await settle();
    expect(bridge.minimizeCalls).toBe(1);
    expect(bridge.invoked('close_app')).toEqual([]);
  });

  it('closes at once from the close button during a download', async () => {
    const { container } = mount();
    await at(600);
    await emit('download-progress', { downloaded: MiB, total: 10 * MiB });
    await fireEvent.click(container.querySelector('img[alt="close"]')!.closest('button')!);
    expect(bridge.invoked('close_app')).toEqual([{ name: 'close_app', args: {} }]);
    expect(bridge.minimizeCalls).toBe(0);
  });

  it('marks exactly the frame, the logo block, the logo, the name and the download row as drag handles', () => {
    const { container } = mount();
    const marked = [...container.querySelectorAll('[data-tervold-drag-region]')].map(
      (el) => [...el.classList].find((c) => !c.startsWith('svelte-')) ?? el.tagName.toLowerCase(),
    );
    expect(marked).toEqual(['app', 'logo-container', 'img', 'p', 'download-block']);
    for (const el of container.querySelectorAll('[data-tervold-drag-region]')) {
      expect(el.getAttribute('data-tervold-drag-region')).toBe('');
    }
  });

  it('builds the element tree in order', () => {
    const { q } = mount();
    const app = q('.app');
    expect([...app.children].map((c) => c.classList[0])).toEqual(['titlebar', 'layout']);
    expect([...q('.layout').children].map((c) => c.classList[0])).toEqual([
      'logo-container',
      'download-block',
      'error-label',
    ]);
    expect([...q('.controls').querySelectorAll('img')].map((i) => i.alt)).toEqual(['minimize', 'close']);
    expect(q('.logo-container p').textContent).toBe('Tervold Launcher');
    expect(q('.logo-container img').getAttribute('alt')).toBe('logo');
  });
});

describe('MainPage for a screen reader', () => {
  /** What assistive technology reads: the bar's value and the alert's text. */
  function spoken(page: ReturnType<typeof mount>) {
    const bar = page.q('[role="progressbar"]');
    return {
      now: bar.getAttribute('aria-valuenow'),
      text: bar.getAttribute('aria-valuetext'),
      alert: page.q('[role="alert"]').textContent,
    };
  }

  it.each<[string, Step[], ReturnType<typeof spoken>]>([
    ['waiting', [], { now: '0', text: '0 %', alert: '' }],
    ['downloading', [download(600, MiB, 10 * MiB)], { now: '10', text: '10 %, 4.8 Mbps, 10 MB', alert: '' }],
    ['downloaded', [download(600, 10 * MiB, 10 * MiB)], { now: '100', text: '100 %, 48 Mbps, 10 MB', alert: '' }],
    [
      'unpacking a ZIP',
      [download(600, 10 * MiB, 10 * MiB), extract(50, 200)],
      { now: '25', text: '25 %, 10 MB', alert: '' },
    ],
    [
      'unpacking a tar.gz',
      [download(600, 190_000_000, 190_000_000), extract(32_768, 187_000_000)],
      { now: `${(32_768 / 187_000_000) * 100}`, text: '0 %, 187 MB', alert: '' },
    ],
    ['unpacked', [extract(1000, 1000)], { now: '100', text: '100 %, 0 MB', alert: '' }],
    [
      'failed before any progress',
      [event('error', 'No space left on device (os error 28)')],
      { now: '0', text: '0 %', alert: 'No space left on device (os error 28)' },
    ],
    [
      'failed during the download',
      [download(600, MiB, 10 * MiB), event('error', 'connection reset')],
      { now: '10', text: '10 %, 10 MB', alert: 'connection reset' },
    ],
    ['failed with an empty message', [event('error', '')], { now: '0', text: '0 %, ERR', alert: '' }],
  ])('%s', async (_name, steps, expected) => {
    const page = mount();
    await at(100);
    for (const step of steps) await step(page);
    expect(spoken(page)).toEqual(expected);
  });

  it('names the bar and gives its range; the value is the very number the fill is drawn with', async () => {
    const page = mount();
    await at(100);
    await emit('extract-progress', { processed: 1, total: 3 });
    const bar = page.q('.progress-bar');
    expect(bar.getAttribute('role')).toBe('progressbar');
    expect(bar.getAttribute('aria-label')).toBe('Download progress');
    expect(bar.getAttribute('aria-valuemin')).toBe('0');
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    expect(page.q('.progress-bar > div').style.width).toBe(`${bar.getAttribute('aria-valuenow')}%`);
  });

  it('hides the speed box, whose figures the bar already says, so "ERR" is not read beside the alert', async () => {
    const page = mount();
    await at(100);
    await emit('error', 'boom');
    const figure = page.q('.speed-block strong');
    expect(figure.textContent).toBe('ERR');
    expect(isInaccessible(figure)).toBe(true);
    expect(isInaccessible(page.q('.speed-block > small'))).toBe(true);
    expect(isInaccessible(page.q('[role="alert"]'))).toBe(false);
    expect(isInaccessible(page.q('[role="progressbar"]'))).toBe(false);
  });

  it('has the alert in the document before the failure, and each new message arrives in it as a new element', async () => {
    bridge.answers.set('start_download', () => Promise.reject('command start_download not found'));
    const page = mount();
    const alert = page.q('[role="alert"]');
    expect(alert.classList.contains('error-label')).toBe(true);
    expect(alert.childElementCount).toBe(0);
    await at(100);
    expect(page.q('[role="alert"]')).toBe(alert);
    const first = alert.firstElementChild;
    expect(first?.textContent).toBe('command start_download not found');
    await emit('error', 'command start_download not found');
    expect(alert.firstElementChild).toBe(first); // the same message is not announced again
    await emit('error', 'connection reset');
    expect(alert.childElementCount).toBe(1);
    expect(alert.firstElementChild).not.toBe(first);
    expect(alert.textContent).toBe('connection reset');
  });
});

describe('MainPage keyboard', () => {
  it('has the two buttons, minimize then close, as the only stops of the Tab order', () => {
    const { container } = mount();
    expect(screen.getAllByRole('button').map((b) => b.textContent + (b.querySelector('img')?.alt ?? ''))).toEqual([
      'minimize',
      'close',
    ]);
    for (const button of container.querySelectorAll('button')) {
      // A native button: Enter and Space press it, and Tab stops on it.
      expect(button.getAttribute('type')).toBe('button');
      expect(button.hasAttribute('tabindex')).toBe(false);
    }
    expect(container.querySelectorAll('a[href], input, select, textarea, [tabindex], [contenteditable]')).toHaveLength(0);
  });

  it('closes on Escape, in any phase, as the close button does', async () => {
    mount();
    await at(600);
    await emit('download-progress', { downloaded: MiB, total: 10 * MiB });
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(bridge.invoked('close_app')).toEqual([{ name: 'close_app', args: {} }]);
    await emit('error', 'boom');
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(bridge.invoked('close_app')).toHaveLength(2);
    expect(bridge.minimizeCalls).toBe(0);
  });

  it.each([
    ['another key', { key: 'Enter' }],
    ['Escape that ends an input composition', { key: 'Escape', isComposing: true }],
  ])('does not close on %s', async (_name, init) => {
    mount();
    await at(100);
    await fireEvent.keyDown(window, init);
    expect(bridge.invoked('close_app')).toEqual([]);
  });

  it('leaves an Escape that the page already handled', async () => {
    mount();
    await at(100);
    const taken = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    taken.preventDefault();
    window.dispatchEvent(taken);
    expect(bridge.invoked('close_app')).toEqual([]);
  });
});
