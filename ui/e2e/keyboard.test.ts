import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { fakeLauncher, type FakeLauncherOptions } from './fakeLauncher'
import { openBrowser, serveDist, type BrowserSession, type StaticServer } from './harness'
import { emit, SIZES } from './screens'

let server: StaticServer
let browser: BrowserSession
let page: Page

beforeAll(async () => {
  server = await serveDist()
  browser = await openBrowser()
})

afterAll(async () => {
  await browser?.close()
  await server?.close()
})

beforeEach(async () => {
  page = await browser.newPage()
})

afterEach(async () => {
  await page.close()
})

async function open(options: FakeLauncherOptions, route = '') {
  await page.addInitScript(fakeLauncher, options)
  await page.goto(`${server.url}${route}`)
}

/** What has focus: its role-ish tag and its accessible label or text. */
const focused = () =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null
    if (!element || element === document.body) return 'body'
    return `${element.tagName.toLowerCase()}: ${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().replace(/\s+/g, ' ')}`
  })

/** Presses Tab until the control with this label or text has focus; at most 40 times. */
async function tabTo(name: string) {
  for (let step = 0; step < 40; step += 1) {
    await page.keyboard.press('Tab')
    if ((await focused()).endsWith(`: ${name}`)) return
  }
  throw new Error(`Tab never reached "${name}"; focus is on ${await focused()}`)
}

const cards = () => page.getByRole('region', { name: 'Продукты' }).getByRole('article')

describe('focus goes on from where the player was', () => {
  it('signing in puts focus on the home heading, signing out on the sign-in heading', async () => {
    await open({ signedIn: false })
    await page.getByRole('heading', { name: 'Войти в Morvane' }).waitFor()
    await tabTo('')
    await page.getByLabel('Email').focus()
    await page.keyboard.type('heron@heronwick.ru')
    await page.keyboard.press('Tab')
    await page.keyboard.type('any password')
    await page.keyboard.press('Enter')
    await cards().nth(1).waitFor()
    await expect.poll(focused).toBe('h1: ТВОЯ ИГРА.ТВОИ ПРАВИЛА.')

    await tabTo('Выйти из аккаунта')
    await page.keyboard.press('Enter')
    await page.getByRole('heading', { name: 'Войти в Morvane' }).waitFor()
    await expect.poll(focused).toBe('h2: Войти в Morvane')
  })

  it('a change of route puts focus on the new view\'s heading', async () => {
    await open({ states: ['installed', 'update_available'] })
    await cards().nth(1).waitFor()
    await tabTo('Установленные')
    await page.keyboard.press('Enter')
    await expect.poll(focused).toBe('h1: Установленные')
    await tabTo('Открыть профиль')
    await page.keyboard.press('Enter')
    await expect.poll(focused).toBe('h1: Heron')
  })

  it('"Обновить" on the updates list leads to the button of that product\'s card', async () => {
    await open({ states: ['installed', 'update_available'] }, '#/updates')
    await page.getByRole('main').getByRole('listitem').waitFor()
    await tabTo('Обновить')
    await page.keyboard.press('Enter')
    await cards().nth(1).waitFor()
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('article')?.getAttribute('aria-labelledby'))).toBe('mod-card-p-tracer')
    expect(await focused()).toBe('button: Обновить продукт')
  })

  it('closing a notice gives focus back to the button that caused it', async () => {
    await open({})
    await cards().nth(1).waitFor()
    await tabTo('Обновить продукт')
    await page.keyboard.press('Enter')
    await page.getByRole('status').filter({ hasText: 'Tracer: установка отменена.' }).waitFor()
    await tabTo('Закрыть уведомление')
    await page.keyboard.press('Enter')
    expect(await focused()).toBe('button: Обновить продукт')
  })
})

describe('text fields and the remember tick', () => {
  /** The ring drawn around the focused field: on the field or on the control that wraps it. */
  const ring = () =>
    page.evaluate(() => {
      const input = document.activeElement as HTMLElement
      const box = (input.closest('.field__control') ?? input) as HTMLElement
      const style = getComputedStyle(box)
      return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`
    })

  it.each([
    ['sign-in', { signedIn: false }, '', ['Email', 'Пароль']],
    ['profile', {}, '#/profile', ['Никнейм', 'ID игрока', 'Текущий пароль']],
  ] as const)('%s: a focused field has the buttons\' ring', async (_name, options, route, fields) => {
    await open(options, route)
    await page.getByLabel(fields[0], { exact: true }).waitFor()
    const button = await page.evaluate(() => {
      const probe = document.querySelector<HTMLElement>('button')!
      probe.focus()
      return `${getComputedStyle(probe).outlineWidth} ${getComputedStyle(probe).outlineColor}`
    })
    for (const field of fields) {
      await page.getByLabel(field, { exact: true }).focus()
      expect(await ring()).toBe(`solid ${button}`)
    }
  })

  it('"Запомнить меня" tells ticked from unticked by shape', async () => {
    await open({ signedIn: false })
    const icon = () => page.locator('.remember svg').evaluate((svg) => svg.innerHTML)
    const ticked = await icon()
    await page.getByLabel('Запомнить меня').uncheck()
    expect(await icon()).not.toBe(ticked)
  })
})

describe('the removal dialog is modal', () => {
  const row = (name: string) => page.getByRole('main').getByRole('listitem').filter({ has: page.getByRole('heading', { name }) })

  async function openDialog() {
    await open({ states: ['installed', 'update_available'] }, '#/installed')
    await row('Tracer').waitFor()
    await tabTo('Удалить')
    // The first "Удалить" is Morvane's; the dialog is opened from Tracer's row.
    await tabTo('Удалить')
    await page.keyboard.press('Enter')
    await page.getByRole('dialog', { name: 'Удалить Tracer?' }).waitFor()
  }

  const inDialog = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))
  const returnedToRow = () =>
    page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null
      return `${element?.closest('li')?.querySelector('h2')?.textContent?.trim()}: ${element?.textContent?.trim()}`
    })

  it('keeps Tab and Shift-Tab inside, and the page behind is inert', async () => {
    await openDialog()
    expect(await focused()).toBe('button: Отмена')
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key)
      expect(await inDialog()).toBe(true)
    }
    const behind = await page.evaluate(() =>
      ['.sidebar', '.collection'].map((selector) => !!document.querySelector(selector)?.closest('[inert]')),
    )
    expect(behind).toEqual([true, true])
  })

  it.each([
    ['Escape', () => page.keyboard.press('Escape')],
    ['"Отмена"', () => page.keyboard.press('Enter')],
  ])('%s closes it and gives focus back to the row\'s "Удалить"', async (_name, close) => {
    await openDialog()
    await close()
    await page.getByRole('dialog').waitFor({ state: 'detached' })
    expect(await returnedToRow()).toBe('Tracer: Удалить')
    expect(await page.evaluate(() => document.querySelector('[inert]'))).toBeNull()
  })

  it('confirming gives focus to the row\'s "Удалить", then to the heading when the row has gone', async () => {
    await openDialog()
    await page.keyboard.press('Tab')
    expect(await focused()).toBe('button: Удалить')
    await page.keyboard.press('Enter')
    await expect.poll(returnedToRow).toBe('Tracer: Удаление…')
    await page.getByRole('status').filter({ hasText: 'Tracer: пакет полностью удалён.' }).waitFor()
    await expect.poll(focused).toBe('h1: Установленные')
  })

  it('while it fades out, its backdrop lets a click through to the page', async () => {
    await openDialog()
    const home = await page.getByRole('link', { name: 'Главная' }).boundingBox({ timeout: 1000 }).catch(() => null)
    await page.keyboard.press('Escape')
    const box = home ?? (await page.locator('nav a[href$="#/"]').boundingBox())
    await page.mouse.click(box!.x + box!.width / 2, box!.y + box!.height / 2)
    await cards().first().waitFor({ timeout: 3000 })
  })
})

describe.each(SIZES)('at $width×$height no control is under a notice', (size) => {
  /** Tabs through every control and answers those that the shown notice covers, even partly. */
  async function coveredControls(): Promise<string[]> {
    const covered: string[] = []
    const seen = new Set<string>()
    for (let step = 0; step < 40; step += 1) {
      await page.keyboard.press('Tab')
      const hit = await page.evaluate(() => {
        const element = document.activeElement as HTMLElement | null
        const notice = document.querySelector('.notice--shown')
        if (!element || element === document.body || !notice || notice.contains(element)) return null
        const a = element.getBoundingClientRect()
        const b = notice.getBoundingClientRect()
        const name = `${element.tagName}: ${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim()} @${Math.round(a.x)},${Math.round(a.y)}`
        const overlaps = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom
        return { name, overlaps }
      })
      if (!hit) continue
      if (seen.has(hit.name)) break
      seen.add(hit.name)
      if (hit.overlaps) covered.push(hit.name)
    }
    expect(seen.size).toBeGreaterThan(4)
    return covered
  }

  it('home: while Morvane downloads, also after the notice was closed and came back', async () => {
    await page.setViewportSize(size)
    await open({})
    await cards().nth(1).waitFor()
    await cards().first().getByRole('button', { name: 'Загрузить продукт' }).click()
    await emit(page, 'download-progress', { productId: 'p-morv', downloadedBytes: 1_048_576, totalBytes: 5_242_880, percent: 20 })
    await page.waitForTimeout(500)
    expect(await coveredControls()).toEqual([])

    await page.getByRole('button', { name: 'Закрыть уведомление' }).click()
    await emit(page, 'download-progress', { productId: 'p-morv', downloadedBytes: 2_097_152, totalBytes: 5_242_880, percent: 40 })
    await page.getByRole('status').filter({ hasText: 'Morvane: загружено 40%' }).waitFor()
    await page.waitForTimeout(500)
    expect(await coveredControls()).toEqual([])
  })

  it('installed list: with the notice of a removal', async () => {
    await page.setViewportSize(size)
    await open({ states: ['installed', 'update_available', 'installed', 'installed', 'installed'] }, '#/installed')
    await page.getByRole('main').getByRole('listitem').nth(4).waitFor()
    await page.getByRole('main').getByRole('listitem').nth(4).getByRole('button', { name: 'Удалить' }).click()
    await page.getByRole('dialog').getByRole('button', { name: 'Удалить' }).click()
    await page.getByRole('status').filter({ hasText: 'пакет полностью удалён.' }).waitFor()
    await page.waitForTimeout(500)
    expect(await coveredControls()).toEqual([])
  })
})
