import { describe, expect, it } from 'vitest'
import { usePageSession } from './harness'
import { openScreen, SCREENS, SIZES } from './screens'

/**
 * Surfaces whose background is a gradient or a picture, or lets the page's
 * picture show through, where a computed colour pair says nothing.
 */
const PICTURE_SURFACES = '.mod-card, .hero, .login__visual, .login__panel, .panel, .collection__row, .profile__header, .install-progress'

interface TextLine {
  text: string
  color: [number, number, number, number]
  large: boolean
  rect: { x: number; y: number; width: number; height: number }
}

const session = usePageSession()

/** Every line of enabled text on a picture surface, with its colour and whether it counts as large. */
function textLines(): Promise<TextLine[]> {
  return session.page.evaluate((surfaces) => {
    const lines: TextLine[] = []
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement
      const text = node.textContent?.trim() ?? ''
      if (!element || !text || !element.closest(surfaces)) continue
      // Inactive controls are exempt from the contrast rule.
      if (element.closest('button:disabled, [aria-disabled="true"], [aria-hidden="true"], .visually-hidden')) continue
      const style = getComputedStyle(element)
      if (style.visibility !== 'visible' || Number(style.opacity) === 0) continue
      const probe = document.createElement('canvas').getContext('2d')!
      probe.fillStyle = style.color
      probe.fillRect(0, 0, 1, 1)
      const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data
      const size = parseFloat(style.fontSize)
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700)
      const range = document.createRange()
      range.selectNodeContents(node)
      for (const rect of range.getClientRects()) {
        if (rect.width < 2 || rect.height < 2 || rect.bottom <= 0 || rect.top >= innerHeight) continue
        lines.push({ text, color: [r, g, b, a / 255], large, rect: { x: rect.x, y: rect.y, width: rect.width, height: rect.height } })
      }
    }
    return lines
  }, PICTURE_SURFACES)
}

/**
 * The contrast of each line against the pixels drawn behind it with the text
 * itself made invisible: the ratio that all but the worst 2 % of the pixels
 * behind the line reach.
 */
async function contrastBehind(lines: TextLine[]): Promise<number[]> {
  await session.page.addStyleTag({
    content: '* { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; caret-color: transparent !important; }',
  })
  await session.page.waitForTimeout(250)
  const picture = (await session.page.screenshot({ animations: 'disabled' })).toString('base64')
  return session.page.evaluate(
    async ([png, lines]) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob())
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height)
      const context = canvas.getContext('2d')!
      context.drawImage(bitmap, 0, 0)
      const scale = bitmap.width / innerWidth
      const channel = (value: number) => {
        const c = value / 255
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
      }
      const luminance = (r: number, g: number, b: number) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
      return lines.map((line) => {
        const [tr, tg, tb, ta] = line.color
        const x = Math.round(line.rect.x * scale)
        const y = Math.round(line.rect.y * scale)
        const width = Math.max(1, Math.round(line.rect.width * scale))
        const height = Math.max(1, Math.round(line.rect.height * scale))
        const data = context.getImageData(x, y, width, height).data
        const ratios: number[] = []
        for (let index = 0; index < data.length; index += 4 * 2) {
          const [br, bg, bb] = [data[index], data[index + 1], data[index + 2]]
          // A see-through text colour is drawn over the very pixel behind it.
          const text = luminance(tr * ta + br * (1 - ta), tg * ta + bg * (1 - ta), tb * ta + bb * (1 - ta))
          const back = luminance(br, bg, bb)
          ratios.push((Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05))
        }
        ratios.sort((a, b) => a - b)
        return ratios[Math.floor(ratios.length * 0.02)]
      })
    },
    [picture, lines] as const,
  )
}

const CHECKED = ['sign-in', 'home', 'home-states', 'home-downloading', 'updates', 'installed-dialog', 'profile']

describe.each(SIZES)('text on pictures and gradients at $width×$height', (size) => {
  it.each(CHECKED)('%s: every line reaches 4.5:1 (3:1 when large) against the pixels behind it', async (name) => {
    const screen = SCREENS.find((item) => item.name === name)!
    await session.page.setViewportSize(size)
    await openScreen(session.page, session.server.url, screen)
    if (name === 'installed-dialog') await session.page.keyboard.press('Escape')
    await session.page.waitForTimeout(500)
    const lines = await textLines()
    expect(lines.length).toBeGreaterThan(0)
    const ratios = await contrastBehind(lines)
    const failing = lines
      .map((line, index) => ({ text: line.text, ratio: Math.round(ratios[index] * 100) / 100, needed: line.large ? 3 : 4.5 }))
      .filter((line) => line.ratio < line.needed)
    expect(failing).toEqual([])
  })
})

describe.each(SIZES)('text fields at $width×$height', (size) => {
  it.each(['sign-in', 'profile'])('%s: boundaries stand out 3:1 and placeholders reach 4.5:1', async (name) => {
    await session.page.setViewportSize(size)
    await openScreen(session.page, session.server.url, SCREENS.find((item) => item.name === name)!)
    const picture = (await session.page.screenshot({ animations: 'disabled' })).toString('base64')
    const problems = await session.page.evaluate(async (png) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob())
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height)
      const context = canvas.getContext('2d')!
      context.drawImage(bitmap, 0, 0)
      const pixel = (x: number, y: number) => Array.from(context.getImageData(Math.floor(x), Math.floor(y), 1, 1).data)
      const channel = (value: number) => {
        const c = value / 255
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
      }
      const luminance = ([r, g, b]: number[]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
      const ratio = (a: number[], b: number[]) => {
        const [x, y] = [luminance(a), luminance(b)]
        return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)
      }
      const found: string[] = []
      for (const input of document.querySelectorAll<HTMLInputElement>('input:not([type="checkbox"])')) {
        // The boundary is the field's own box, or the control around it that carries the border.
        const box = (input.closest('.field__control') ?? input) as HTMLElement
        const rect = box.getBoundingClientRect()
        const middle = rect.top + rect.height / 2
        // The 1-pixel line falls on one of the two pixels at the box's edge; the lighter one is it.
        const border = [pixel(Math.floor(rect.left), middle), pixel(Math.floor(rect.left) + 1, middle)].sort(
          (x, y) => luminance(y) - luminance(x),
        )[0]
        const outside = pixel(rect.left - 3, middle)
        const inside = pixel(rect.left + 4, middle)
        const edge = Math.max(ratio(border, outside), ratio(border, inside))
        if (edge < 3) found.push(`${input.name}: boundary ${edge.toFixed(2)}`)
        if (input.placeholder) {
          const probe = document.createElement('canvas').getContext('2d')!
          probe.fillStyle = getComputedStyle(input, '::placeholder').color
          probe.fillRect(0, 0, 1, 1)
          const [r, g, b, a] = Array.from(probe.getImageData(0, 0, 1, 1).data)
          const back = pixel(input.getBoundingClientRect().right - 4, middle)
          const text = [0, 1, 2].map((index) => [r, g, b][index] * (a / 255) + back[index] * (1 - a / 255))
          const placeholder = ratio(text, back)
          if (placeholder < 4.5) found.push(`${input.name}: placeholder ${placeholder.toFixed(2)}`)
        }
      }
      return found
    }, picture)
    expect(problems).toEqual([])
  })
})
