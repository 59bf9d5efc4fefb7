import { defineConfig } from 'vitest/config';

// Scheme and host of the vendor API: one build setting with the program's TQ_VENDOR_API_BASE (a CMake
// cache variable); scripts/build hands the same value to both builds. The default names no real host.
const vendorApiBase = process.env.TQ_VENDOR_API_BASE ?? 'https://api.tallowquill.invalid';

// The sign-in project: its base URL and its anonymous-role key, both from the build environment.
// An empty key leaves the page without sign-in: it then says that the build is missing them.
const authBase = (process.env.TQ_AUTH_BASE ?? 'https://auth.tallowquill.invalid').trim();
const authAnonKey = (process.env.TQ_AUTH_ANON_KEY ?? '').trim();

// The built dist/ becomes the program's embedded asset table, served from the root of a custom
// URL scheme: pages link their files as "/assets/...", and the Control Center page must link
// exactly one module script and one style sheet.
export default defineConfig({
  base: '/',
  // React's JSX through esbuild alone; no React plug-in is needed for a production page.
  esbuild: { jsx: 'automatic' },
  define: {
    'import.meta.env.VITE_TQ_API_BASE': JSON.stringify(vendorApiBase),
    'import.meta.env.VITE_TQ_AUTH_BASE': JSON.stringify(authBase),
    'import.meta.env.VITE_TQ_AUTH_ANON_KEY': JSON.stringify(authAnonKey),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // CSS stays split per page (the default): a single sheet for the whole build would also be
    // linked into indicator.html, which must stay self-contained. The Control Center entry gets one
    // sheet because its styles are imported from the entry's static import graph.
    cssCodeSplit: true,
    // The web engine preloads modules natively. Left in, the polyfill would become a chunk shared
    // by every page with a module script, i.e. a second script for index.html.
    modulePreload: { polyfill: false },
    // The page comes from the program's embedded table, not over a network: one bundle is fine.
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      // lucide-react marks its modules "use client" (a server-rendering hint with no meaning here).
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') {
          warn(warning);
        }
      },
      input: {
        index: 'index.html',
        indicator: 'indicator.html',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
  },
});
