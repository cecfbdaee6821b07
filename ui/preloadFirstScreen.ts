import type { HtmlTagDescriptor, Plugin } from 'vite'

/**
 * Links in the page's head that fetch the fonts (the sign-in screen uses every
 * one of them) and the pictures of the first screens, the splash and the
 * sign-in screen, while the script still loads.
 * Left to the style sheet, each is asked for only once its text or box is laid
 * out, so that screen would first show the fallback fonts and no picture, and
 * change again as each file arrives.
 */
const FIRST_SCREEN_PICTURES = ['background', 'banner']

export function firstScreenFiles(fileNames: string[]): HtmlTagDescriptor[] {
  const pictures = new RegExp(`(^|/)(${FIRST_SCREEN_PICTURES.join('|')})-[\\w-]+\\.svg$`)
  const tags: HtmlTagDescriptor[] = []
  for (const fileName of [...fileNames].sort()) {
    if (fileName.endsWith('.woff2')) {
      // A font is fetched in CORS mode; a preload without it would not be reused.
      tags.push(preload(fileName, { as: 'font', type: 'font/woff2', crossorigin: '' }))
    } else if (pictures.test(fileName)) {
      tags.push(preload(fileName, { as: 'image', type: 'image/svg+xml' }))
    }
  }
  return tags
}

function preload(fileName: string, attrs: Record<string, string>): HtmlTagDescriptor {
  return { tag: 'link', attrs: { rel: 'preload', href: `./${fileName}`, ...attrs }, injectTo: 'head' }
}

export function preloadFirstScreen(): Plugin {
  return {
    name: 'morvane-preload-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (_html, context) => firstScreenFiles(Object.keys(context.bundle ?? {})),
    },
  }
}
