import { render } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import DownloadBlock from '../src/lib/components/DownloadBlock.svelte';

describe('DownloadBlock rendering', () => {
  it.each([
    // error, speedMb -> value text, failed colour, unit line
    ['', '', '--', false, null],
    ['boom', '', '--', false, null], // the placeholder never shows as failed
    ['', '--', '--', false, 'Mbps'],
    ['', '4.8', '4.8', false, 'Mbps'],
    ['boom', 'ERR', 'ERR', true, 'Mbps'],
    ['', 'ERR', 'ERR', false, 'Mbps'],
  ])('error %j and speed %j show %s (failed: %s, unit: %s)', (error, speedMb, text, failed, unit) => {
    const { container } = render(DownloadBlock, { error, speedMb, percentage: 0, totalLabel: '' });
    const value = container.querySelector('.speed-block > div')!;
    const strongs = value.querySelectorAll('strong');
    expect(strongs).toHaveLength(1);
    expect(strongs[0].textContent).toBe(text);
    expect(strongs[0].classList.contains('errored')).toBe(failed);
    expect(value.querySelector('small')?.textContent ?? null).toBe(unit);
    expect(container.querySelector('.progress-bar')!.classList.contains('errored')).toBe(error !== '');
    expect(container.querySelector('.error-label')!.textContent).toBe(error);
  });

  it('gives the fill the unrounded percentage and full height', () => {
    const { container } = render(DownloadBlock, { error: '', speedMb: '', percentage: 100 / 3, totalLabel: '188 MB' });
    const fill = container.querySelector<HTMLElement>('.progress-bar > div')!;
    expect(fill.style.width).toBe('33.333333333333336%');
    expect(fill.style.height).toBe('100%');
    expect(container.querySelector('.speed-block > small')!.textContent).toBe('188 MB');
  });
});
