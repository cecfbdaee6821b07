import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { preloadFirstScreen } from './preloadFirstScreen'

export default defineConfig({
  plugins: [vue(), preloadFirstScreen()],
  // The launcher serves the page from the root of its own URI scheme, so every
  // asset reference has to stay relative.
  base: './',
  // Every component uses <script setup>, so the Options API can be left out.
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  clearScreen: false,
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  preview: {
    host: '127.0.0.1',
    port: 1421,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Pictures stay separate files so the script bundle carries code only.
    assetsInlineLimit: 0,
  },
})
