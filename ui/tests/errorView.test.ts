import { render } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { handleError } from '../src/hooks.client';
import { reroute } from '../src/hooks';

const page = vi.hoisted(() => ({ status: 0, error: null as null | { message: string } }));
vi.mock('$app/state', () => ({ page }));

const ErrorView = (await import('../src/routes/+error.svelte')).default;

describe('routing', () => {
  it.each([
    ['tervold://localhost/index.html', '/'],
    ['tervold://localhost/', undefined],
    ['tervold://localhost/other', undefined],
    ['tervold://localhost/index.html/x', undefined],
  ])('reroutes %s to %s', (url, route) => {
    expect(reroute({ url: new URL(url), fetch })).toBe(route);
  });
});

describe('error view', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [404, 'Not Found'],
    [500, 'Internal Error'],
  ])('shows %i and %s as a heading and a paragraph', (status, message) => {
    page.status = status;
    page.error = { message };
    const { container } = render(ErrorView);
    expect([...container.children].map((c) => [c.tagName, c.textContent])).toEqual([
      ['H1', String(status)],
      ['P', message],
    ]);
  });

  it('logs a failure behind a 500 but not a missing page', () => {
    const logError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('chunk failed to load');
    const event = {} as Parameters<typeof handleError>[0]['event'];
    expect(handleError({ error: failure, event, status: 500, message: 'Internal Error' })).toEqual({
      message: 'Internal Error',
    });
    expect(logError).toHaveBeenCalledWith(failure);
    logError.mockClear();
    handleError({ error: new Error('Not found: /x'), event, status: 404, message: 'Not Found' });
    expect(logError).not.toHaveBeenCalled();
  });
});
