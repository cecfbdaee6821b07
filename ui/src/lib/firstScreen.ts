import bannerPicture from '../assets/banner.svg'

/** The longest the start screen waits for the files below. */
export const FIRST_SCREEN_WAIT_MS = 1500

const nextFrame = () => new Promise<void>((done) => requestAnimationFrame(() => done()))

// The page's faces: the font list learns them from the style sheet only once
// styles are first computed, which may be a frame or two after the script ran.
async function pageFaces(fonts: Iterable<FontFace>, until: number): Promise<FontFace[]> {
  for (;;) {
    const faces = [...fonts]
    if (faces.length > 0 || performance.now() >= until) return faces
    await nextFrame()
  }
}

/**
 * Resolves once every font of the page and the sign-in screen's picture are
 * ready to draw, or after FIRST_SCREEN_WAIT_MS, whichever comes first; never
 * rejects. Until then the start screen stays, so that the next screen shows in
 * its own fonts at once instead of changing as each file arrives. A file that
 * fails keeps its fallback, as the style sheet alone would.
 */
export function firstScreenReady(
  fonts: Iterable<FontFace> | undefined = document.fonts,
  picture: string = bannerPicture,
): Promise<void> {
  const loads: Promise<unknown>[] = []
  if (fonts) {
    loads.push(
      pageFaces(fonts, performance.now() + FIRST_SCREEN_WAIT_MS).then((faces) => Promise.all(faces.map((face) => face.load().catch(() => undefined)))),
    )
  }
  const image = new Image()
  image.src = picture
  if (typeof image.decode === 'function') loads.push(image.decode().catch(() => undefined))
  return new Promise((done) => {
    const timer = setTimeout(done, FIRST_SCREEN_WAIT_MS)
    void Promise.all(loads).then(() => {
      clearTimeout(timer)
      done()
    })
  })
}
