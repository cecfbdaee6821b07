import { describe, expect, it } from 'vitest'
import { fakeLauncher, type FakeLauncherOptions } from './fakeLauncher'
import { usePageSession } from './harness'
import { emit, SIZES } from './screens'

const session = usePageSession()

async function open(options: FakeLauncherOptions, route = '') {
  await session.page.addInitScript(fakeLauncher, options)
  await session.page.goto(`${session.server.url}${route}`)
}

/** What has focus: its role-ish tag and its accessible label or text. */
const focused = () =>
  session.page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null
    if (!element || element === document.body) return 'body'
    return `${element.tagName.toLowerCase()}: ${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().replace(/\s+/g, ' ')}`
  })

/** Presses Tab until the control with this label or text has focus; at most 40 times. */
async function tabTo(name: string) {
  for (let step = 0; step < 40; step += 1) {
    await session.page.keyboard.press('Tab')
    if ((await focused()).endsWith(`: ${name}`)) return
  }
  throw new Error(`Tab never reached "${name}"; focus is on ${await focused()}`)
}

const cards = () => session.page.getByRole('region', { name: 'Продукты' }).getByRole('article')

describe('focus goes on from where the player was', () => {
  it('signing in puts focus on the home heading, signing out on the sign-in heading', async () => {
    await open({ signedIn: false })
    await session.page.getByRole('heading', { name: 'Войти в Morvane' }).waitFor()
    await tabTo('')
    await session.page.getByLabel('Email').focus()
    await session.page.keyboard.type('heron@heronwick.ru')
    await session.page.keyboard.press('Tab')
    await session.page.keyboard.type('any password')
    await session.page.keyboard.press('Enter')
    await cards().nth(1).waitFor()
    await expect.poll(focused).toBe('h1: ТВОЯ ИГРА.ТВОИ ПРАВИЛА.')

    await tabTo('Выйти из аккаунта')
    await session.page.keyboard.press('Enter')
    await session.page.getByRole('heading', { name: 'Войти в Morvane' }).waitFor()
    await expect.poll(focused).toBe('h2: Войти в Morvane')
  })

  it('a change of route puts focus on the new view\'s heading', async () => {
    await open({ states: ['installed', 'update_available'] })
    await cards().nth(1).waitFor()
    await tabTo('Установленные')
    await session.page.keyboard.press('Enter')
    await expect.poll(focused).toBe('h1: Установленные')
    await tabTo('Открыть профиль')
    await session.page.keyboard.press('Enter')
    await expect.poll(focused).toBe('h1: Heron')
  })

  it('"Обновить" on the updates list leads to the button of that product\'s card', async () => {
    await open({ states: ['installed', 'update_available'] }, '#/updates')
    await session.page.getByRole('main').getByRole('listitem').waitFor()
    await tabTo('Обновить')
    await session.page.keyboard.press('Enter')
    await cards().nth(1).waitFor()
    await expect.poll(() => session.page.evaluate(() => document.activeElement?.closest('article')?.getAttribute('aria-labelledby'))).toBe('mod-card-p-tracer')
    expect(await focused()).toBe('button: Обновить продукт')
  })

  it('closing a notice gives focus back to the button that caused it', async () => {
    await open({})
    await cards().nth(1).waitFor()
    await tabTo('Обновить продукт')
    await session.page.keyboard.press('Enter')
    await session.page.getByRole('status').filter({ hasText: 'Tracer: установка отменена.' }).waitFor()
    await tabTo('Закрыть уведомление')
    await session.page.keyboard.press('Enter')
    expect(await focused()).toBe('button: Обновить продукт')
  })
})

describe('text fields and the remember tick', () => {
  /** The ring drawn around the focused field: on the field or on the control that wraps it. */
  const ring = () =>
    session.page.evaluate(() => {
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
    await session.page.getByLabel(fields[0], { exact: true }).waitFor()
    const button = await session.page.evaluate(() => {
      const probe = document.querySelector<HTMLElement>('button')!
      probe.focus()
      return `${getComputedStyle(probe).outlineWidth} ${getComputedStyle(probe).outlineColor}`
    })
    for (const field of fields) {
      await session.page.getByLabel(field, { exact: true }).focus()
      expect(await ring()).toBe(`solid ${button}`)
    }
  })

  it('"Запомнить меня" tells ticked from unticked by shape', async () => {
    await open({ signedIn: false })
    const icon = () => session.page.locator('.remember svg').evaluate((svg) => svg.innerHTML)
    const ticked = await icon()
    await session.page.getByLabel('Запомнить меня').uncheck()
    expect(await icon()).not.toBe(ticked)
  })
})

describe('the removal dialog is modal', () => {
  const row = (name: string) => session.page.getByRole('main').getByRole('listitem').filter({ has: session.page.getByRole('heading', { name }) })

  async function openDialog() {
    await open({ states: ['installed', 'update_available'] }, '#/installed')
    await row('Tracer').waitFor()
    await tabTo('Удалить')
    // The first "Удалить" is Morvane's; the dialog is opened from Tracer's row.
    await tabTo('Удалить')
    await session.page.keyboard.press('Enter')
    await session.page.getByRole('dialog', { name: 'Удалить Tracer?' }).waitFor()
  }

  const inDialog = () => session.page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))
  const returnedToRow = () =>
    session.page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null
      return `${element?.closest('li')?.querySelector('h2')?.textContent?.trim()}: ${element?.textContent?.trim()}`
    })

  it('keeps Tab and Shift-Tab inside, and the page behind is inert', async () => {
    await openDialog()
    expect(await focused()).toBe('button: Отмена')
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await session.page.keyboard.press(key)
      expect(await inDialog()).toBe(true)
    }
    const behind = await session.page.evaluate(() =>
      ['.sidebar', '.collection'].map((selector) => !!document.querySelector(selector)?.closest('[inert]')),
    )
    expect(behind).toEqual([true, true])
  })

  it.each([
    ['Escape', () => session.page.keyboard.press('Escape')],
    ['"Отмена"', () => session.page.keyboard.press('Enter')],
  ])('%s closes it and gives focus back to the row\'s "Удалить"', async (_name, close) => {
    await openDialog()
    await close()
    await session.page.getByRole('dialog').waitFor({ state: 'detached' })
    expect(await returnedToRow()).toBe('Tracer: Удалить')
    expect(await session.page.evaluate(() => document.querySelector('[inert]'))).toBeNull()
  })

  it('confirming gives focus to the row\'s "Удалить", then to the heading when the row has gone', async () => {
    await openDialog()
    await session.page.keyboard.press('Tab')
    expect(await focused()).toBe('button: Удалить')
    await session.page.keyboard.press('Enter')
    await expect.poll(returnedToRow).toBe('Tracer: Удаление…')
    await session.page.getByRole('status').filter({ hasText: 'Tracer: пакет полностью удалён.' }).waitFor()
    await expect.poll(focused).toBe('h1: Установленные')
  })

  it('while it fades out, its backdrop lets a click through to the page', async () => {
    await openDialog()
    const home = await session.page.getByRole('link', { name: 'Главная' }).boundingBox({ timeout: 1000 }).catch(() => null)
    await session.page.keyboard.press('Escape')
    const box = home ?? (await session.page.locator('nav a[href$="#/"]').boundingBox())
    await session.page.mouse.click(box!.x + box!.width / 2, box!.y + box!.height / 2)
    await cards().first().waitFor({ timeout: 3000 })
  })
})

describe.each(SIZES)('at $width×$height no control is under a notice', (size) => {
  /** Tabs through every control and answers those that the shown notice covers, even partly. */
  async function coveredControls(): Promise<string[]> {
    const covered: string[] = []
    const seen = new Set<string>()
    for (let step = 0; step < 40; step += 1) {
      await session.page.keyboard.press('Tab')
      const hit = await session.page.evaluate(() => {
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
    await session.page.setViewportSize(size)
    await open({})
    await cards().nth(1).waitFor()
    await cards().first().getByRole('button', { name: 'Загрузить продукт' }).click()
    await emit(session.page, 'download-progress', { productId: 'p-morv', downloadedBytes: 1_048_576, totalBytes: 5_242_880, percent: 20 })
    await session.page.waitForTimeout(500)
    expect(await coveredControls()).toEqual([])

    await session.page.getByRole('button', { name: 'Закрыть уведомление' }).click()
    await emit(session.page, 'download-progress', { productId: 'p-morv', downloadedBytes: 2_097_152, totalBytes: 5_242_880, percent: 40 })
    await session.page.getByRole('status').filter({ hasText: 'Morvane: загружено 40%' }).waitFor()
    await session.page.waitForTimeout(500)
    expect(await coveredControls()).toEqual([])
  })

  it('installed list: with the notice of a removal', async () => {
    await session.page.setViewportSize(size)
    await open({ states: ['installed', 'update_available', 'installed', 'installed', 'installed'] }, '#/installed')
    await session.page.getByRole('main').getByRole('listitem').nth(4).waitFor()
    await session.page.getByRole('main').getByRole('listitem').nth(4).getByRole('button', { name: 'Удалить' }).click()
    await session.page.getByRole('dialog').getByRole('button', { name: 'Удалить' }).click()
    await session.page.getByRole('status').filter({ hasText: 'пакет полностью удалён.' }).waitFor()
    await session.page.waitForTimeout(500)
    expect(await coveredControls()).toEqual([])
  })
})
