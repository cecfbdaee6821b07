import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { usePageSession } from './harness'
import { openScreen, SCREENS } from './screens'

const session = usePageSession({ deviceScaleFactor: 2 })

/** The browser's 200 % zoom of a window: half the CSS pixels, each drawn twice as large. */
async function zoom200(window: { width: number; height: number }) {
  await session.page.setViewportSize({ width: window.width / 2, height: window.height / 2 })
}

/**
 * Brings the element into view inside its scrolling boxes and answers what of
 * it cannot be seen: a part cut off by a box around it, or covered by something
 * else at one of its line's middles.
 */
function hiddenParts(selector: string): Promise<string[]> {
  return session.page.evaluate((selector) => {
    const problems: string[] = []
    for (const element of document.querySelectorAll<HTMLElement>(selector)) {
      element.scrollIntoView({ block: 'nearest', inline: 'nearest' })
      const name = `${selector} "${element.textContent?.trim().slice(0, 30)}"`
      if (element.scrollWidth > element.clientWidth + 1) problems.push(`${name} is cut off at its side`)
      const rect = element.getBoundingClientRect()
      for (let box = element.parentElement; box; box = box.parentElement) {
        const style = getComputedStyle(box)
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue
        const clip = box.getBoundingClientRect()
        if (rect.top < clip.top - 1 || rect.bottom > clip.bottom + 1 || rect.left < clip.left - 1 || rect.right > clip.right + 1) {
          problems.push(`${name} is cut off by ${box.className || box.tagName}`)
        }
      }
      const range = document.createRange()
      range.selectNodeContents(element)
      for (const line of range.getClientRects()) {
        const hit = document.elementFromPoint(line.left + line.width / 2, line.top + line.height / 2)
        if (!hit || !(element.contains(hit) || hit.contains(element))) problems.push(`${name} is covered by ${hit?.className}`)
      }
    }
    return problems
  }, selector)
}

const HOME = SCREENS.find((screen) => screen.name === 'home')!
const SHOTS = process.env.SCREENSHOTS

describe.each([
  { width: 1280, height: 720 },
  { width: 1080, height: 680 },
])('at 200 % zoom of $width×$height', (window) => {
  it('every home card can show its whole title and description', async () => {
    await zoom200(window)
    await openScreen(session.page, session.server.url, HOME)
    const cards = session.page.getByRole('region', { name: 'Продукты' }).getByRole('article')
    expect(await cards.count()).toBe(2)
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true })
      for (let index = 0; index < 2; index += 1) {
        await cards.nth(index).locator('.mod-card__title').scrollIntoViewIfNeeded()
        await cards.nth(index).screenshot({ path: join(SHOTS, `zoom200-card${index + 1}-${window.width}x${window.height}.png`) })
      }
      await session.page.screenshot({ path: join(SHOTS, `zoom200-home-${window.width}x${window.height}.png`) })
    }
    for (const part of ['.mod-card__title', '.mod-card__description']) {
      expect(await hiddenParts(`article ${part}`)).toEqual([])
    }
  })

  it('every navigation item can be reached and seen', async () => {
    await zoom200(window)
    await openScreen(session.page, session.server.url, HOME)
    // The list is no scroll area of its own, in which an item could hide: the whole column scrolls.
    const nav = session.page.locator('nav[aria-label="Основная навигация"]')
    const [shown, needed] = await nav.evaluate((element) => [element.clientHeight, element.scrollHeight])
    expect(needed).toBeLessThanOrEqual(shown + 1)
    expect(await hiddenParts('nav[aria-label="Основная навигация"] a')).toEqual([])
    expect(await hiddenParts('.sidebar__logout')).toEqual([])
  })
})
