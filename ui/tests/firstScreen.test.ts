import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { FIRST_SCREEN_WAIT_MS, firstScreenReady } from '../src/lib/firstScreen'
import { firstScreenFiles } from '../preloadFirstScreen'
import { deferred } from './fakeHost'

// A font face whose file arrives when the test says so.
function face() {
  const load = deferred<FontFace>()
  return { face: { load: () => load.promise } as unknown as FontFace, load }
}

// Pictures decode when the test says so; each one made is kept.
function stubPictures() {
  const made: { src: string; decoded: ReturnType<typeof deferred<void>> }[] = []
  class Picture {
    src = ''
    readonly decoded = deferred<void>()
    constructor() {
      made.push(this)
    }
    decode() {
      return this.decoded.promise
    }
  }
  vi.stubGlobal('Image', Picture)
  return made
}

async function settled(ready: Promise<void>) {
  let done = false
  void ready.then(() => (done = true))
  await flushPromises()
  return done
}

describe('firstScreenReady', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  // Whichever file comes last, the screen waits for it; failed files pass.
  it.each(['font', 'picture'])('waits for every file, the %s last, and lets a failed file pass', async (last) => {
    const pictures = stubPictures()
    const fonts = [face(), face(), face()]
    const ready = firstScreenReady(
      fonts.map((font) => font.face),
      'banner.svg',
    )
    expect(pictures.map((picture) => picture.src)).toEqual(['banner.svg'])

    fonts[0].load.resolve(fonts[0].face)
    fonts[1].load.reject(new Error('no such file in the launcher'))
    if (last === 'font') pictures[0].decoded.reject(new Error('broken picture'))
    else fonts[2].load.resolve(fonts[2].face)
    expect(await settled(ready)).toBe(false)

    if (last === 'font') fonts[2].load.resolve(fonts[2].face)
    else pictures[0].decoded.reject(new Error('broken picture'))
    expect(await settled(ready)).toBe(true)
  })

  it('waits for the faces the page learns of only after its script ran', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'setTimeout', 'clearTimeout', 'performance'] })
    const pictures = stubPictures()
    const known: FontFace[] = []
    const later = face()
    const ready = firstScreenReady(known, 'banner.svg')
    pictures[0].decoded.resolve()
    expect(await settled(ready)).toBe(false)

    known.push(later.face)
    vi.advanceTimersToNextFrame()
    expect(await settled(ready)).toBe(false)
    later.load.resolve(later.face)
    expect(await settled(ready)).toBe(true)
  })

  it('gives up waiting after its limit', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'setTimeout', 'clearTimeout', 'performance'] })
    stubPictures()
    const ready = firstScreenReady([face().face], 'banner.svg')
    vi.advanceTimersByTime(FIRST_SCREEN_WAIT_MS - 1)
    expect(await settled(ready)).toBe(false)
    vi.advanceTimersByTime(1)
    expect(await settled(ready)).toBe(true)
  })

  it('stops looking for faces when the page has none', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'setTimeout', 'clearTimeout', 'performance'] })
    const pictures = stubPictures()
    const ready = firstScreenReady([], 'banner.svg')
    pictures[0].decoded.resolve()
    vi.advanceTimersByTime(FIRST_SCREEN_WAIT_MS)
    expect(await settled(ready)).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('needs no font list where the page has none', async () => {
    const pictures = stubPictures()
    const ready = firstScreenReady(undefined, 'banner.svg')
    pictures[0].decoded.resolve()
    expect(await settled(ready)).toBe(true)
  })
})

describe('the first screen preload links', () => {
  const bundle = [
    'assets/index-BwdO00v8.js',
    'assets/index-DELPnunz.css',
    'assets/tektur-latin-800-normal-3Viesv73.woff2',
    'assets/roboto-condensed-cyrillic-300-normal-QTn5iNZY.woff2',
    'assets/banner-BxxvRfaS.svg',
    'assets/background-BS6SEdTL.svg',
    'assets/morv-BoYcGZDQ.svg',
    'assets/replays-D28zLaMa.svg',
    'assets/ProfileView-DaKB1r0J.js',
    'favicon.svg',
  ]

  it('fetches every font as a font and the two pictures of the first screens, nothing else', () => {
    const links = firstScreenFiles(bundle).map(({ tag, attrs, injectTo }) => ({ tag, injectTo, ...attrs }))
    const font = { tag: 'link', injectTo: 'head', rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: '' }
    const picture = { tag: 'link', injectTo: 'head', rel: 'preload', as: 'image', type: 'image/svg+xml' }
    expect(links).toEqual([
      { ...picture, href: './assets/background-BS6SEdTL.svg' },
      { ...picture, href: './assets/banner-BxxvRfaS.svg' },
      { ...font, href: './assets/roboto-condensed-cyrillic-300-normal-QTn5iNZY.woff2' },
      { ...font, href: './assets/tektur-latin-800-normal-3Viesv73.woff2' },
    ])
  })
})
