import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // The shell serves dist/ from a table under its own origin, so every
    // reference in the output has to be relative and there is no server to
    // answer unknown paths: no fallback page.
    adapter: adapter({ pages: 'dist', assets: 'dist', fallback: undefined, precompress: false, strict: true }),
    paths: { relative: true },
    // One script file instead of a tree of small modules: the web view asks
    // for one file, not eight, while it paints the document's first frame.
    output: { bundleStrategy: 'single' },
    // Keep the output to what the shell embeds: no service worker, no
    // version polling.
    serviceWorker: { register: false },
    version: { pollInterval: 0 },
  },
};

export default config;
