import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { openBrowser, serveDist, type BrowserSession, type StaticServer } from './harness'

let server: StaticServer
let browser: BrowserSession
let page: Page
let requests: string[]
let pageErrors: string[]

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
  requests = []
  pageErrors = []
  page.on('request', (request) => requests.push(request.url()))
  page.on('pageerror', (error) => pageErrors.push(error.message))
})

afterEach(async () => {
  expect(pageErrors).toEqual([])
  await page.close()
})

async function signIn(email = 'tester@heronwick.ru') {
  await page.goto(server.url)
  await page.getByLabel('Email').fill(email)
  await page.getByPlaceholder('Пароль').fill('any password')
  await page.getByRole('button', { name: 'Войти' }).click()
  await page.getByRole('navigation', { name: 'Основная навигация' }).waitFor()
}

describe('page frame', () => {
  it('declares Russian, the theme colour and the title, and serves its own fonts', async () => {
    await page.goto(server.url)
    await page.getByRole('heading', { name: 'Войти в Morvane' }).waitFor()
    expect(await page.getAttribute('html', 'lang')).toBe('ru')
    expect(await page.title()).toBe('Morvane Launcher')
    expect(await page.getAttribute('meta[name="theme-color"]', 'content')).toBe('#190139')

    await page.evaluate(() => document.fonts.ready)
    const fonts = await page.evaluate(() =>
      [...document.fonts].filter((face) => face.status === 'loaded').map((face) => `${face.family} ${face.weight}`),
    )
    expect(fonts).toEqual(expect.arrayContaining(['Tektur 800', 'Roboto Condensed 400']))
    expect(requests.every((url) => url.startsWith(server.url))).toBe(true)
    expect(requests.some((url) => url.endsWith('.woff2'))).toBe(true)
  })
})

describe('preview without the launcher', () => {
  it('signs in with any address after about 280 ms and shows the two sample cards', async () => {
    await page.goto(server.url)
    await page.getByLabel('Email').fill('someone@heronwick.ru')
    await page.getByPlaceholder('Пароль').fill('x')
    const started = Date.now()
    await page.getByRole('button', { name: 'Войти' }).click()
    await page.getByRole('button', { name: 'Подождите…' }).waitFor()
    await page.getByRole('region', { name: 'Продукты' }).waitFor()
    expect(Date.now() - started).toBeGreaterThanOrEqual(250)

    const cards = page.getByRole('region', { name: 'Продукты' }).getByRole('heading')
    expect(await cards.allTextContents()).toEqual(['Morvane', 'Replays'])
    await expect.poll(() => page.getByRole('link', { name: 'Открыть профиль' }).textContent()).toContain('someone@heronwick.ru')
    expect(await page.getByRole('link', { name: 'Обновления' }).textContent()).toContain('1')
    expect(await page.getByText('Версия 1.0.0 · 60 МБ').count()).toBe(1)
    expect(await page.getByText('Версия 0.2.5 · 123 МБ').count()).toBe(1)
  })

  it('does not sign in while the password is empty', async () => {
    await page.goto(server.url)
    await page.getByLabel('Email').fill('someone@heronwick.ru')
    await page.getByRole('button', { name: 'Войти' }).click()
    await page.waitForTimeout(600)
    expect(await page.getByRole('heading', { name: 'Войти в Morvane' }).isVisible()).toBe(true)
    expect(await page.getByRole('navigation', { name: 'Основная навигация' }).count()).toBe(0)
  })

  it('explains that installing needs the desktop program, for five seconds', async () => {
    await signIn()
    await page.getByRole('button', { name: 'Загрузить продукт' }).click()
    const notice = page.getByRole('status').filter({ hasText: 'Тестовая загрузка' })
    expect(await notice.textContent()).toContain('Тестовая загрузка доступна только в нативном приложении Morvane Launcher.')
    await page.waitForTimeout(4000)
    expect(await notice.count()).toBe(1)
    await notice.waitFor({ state: 'detached', timeout: 3000 })
  })

  it('closes a notice with its close button', async () => {
    await signIn()
    await page.getByRole('button', { name: 'Обновить продукт' }).click()
    await page.getByRole('button', { name: 'Закрыть уведомление' }).click()
    await page.getByRole('status').filter({ hasText: 'Тестовая загрузка' }).waitFor({ state: 'detached' })
  })

  it('lists the update, and "Обновить" leads back home without starting anything', async () => {
    await signIn()
    await page.getByRole('link', { name: 'Обновления' }).click()
    await page.getByRole('heading', { name: 'Обновления', level: 1 }).waitFor()
    expect(page.url()).toContain('#/updates')
    expect(await page.getByRole('listitem').getByRole('heading').allTextContents()).toEqual(['Replays'])
    await page.getByRole('button', { name: 'Обновить' }).click()
    await page.getByRole('region', { name: 'Продукты' }).waitFor()
    expect(page.url()).toMatch(/#\/$/)
  })

  it('opens and cancels the removal dialog on the installed list', async () => {
    await signIn()
    await page.getByRole('link', { name: 'Установленные' }).click()
    await page.getByRole('heading', { name: 'Установленные', level: 1 }).waitFor()
    expect(await page.getByText('Установлена 0.2.4 · Доступна 0.2.5 · 123 МБ').count()).toBe(1)

    await page.getByRole('button', { name: 'Удалить' }).click()
    const dialog = page.getByRole('dialog', { name: 'Удалить Replays?' })
    await dialog.waitFor()
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })

    await page.getByRole('button', { name: 'Удалить' }).click()
    await dialog.getByRole('button', { name: 'Отмена' }).click()
    await dialog.waitFor({ state: 'detached' })
  })

  it('edits the profile with the field rules of the form', async () => {
    await signIn()
    await page.getByRole('link', { name: 'Открыть профиль' }).click()
    await page.getByRole('heading', { name: 'Игрок Morvane', level: 1 }).waitFor()
    const save = page.getByRole('button', { name: 'Сохранить профиль' })
    expect(await save.isDisabled()).toBe(true)

    await page.getByLabel('ID игрока').fill('bad id')
    await save.click()
    await page.waitForTimeout(500)
    expect(await page.getByText('Профиль обновлён.').count()).toBe(0)
    expect(await page.getByLabel('ID игрока').evaluate((input: HTMLInputElement) => input.validity.valid)).toBe(false)

    await page.getByLabel('ID игрока').fill('heron_7-A')
    await page.getByLabel('Никнейм').fill('Цап')
    await save.click()
    await page.waitForTimeout(500)
    expect(await page.getByText('Профиль обновлён.').count()).toBe(0)

    await page.getByLabel('Никнейм').fill('Серая цапля')
    await save.click()
    await page.getByText('Профиль обновлён.').waitFor()
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Серая цапля')
    expect(await save.isDisabled()).toBe(true)
  })

  it('signing out from the profile shows the sign-in screen', async () => {
    await signIn()
    await page.getByRole('link', { name: 'Открыть профиль' }).click()
    await page.getByRole('button', { name: 'Выйти из аккаунта' }).last().click()
    await page.getByRole('heading', { name: 'Войти в Morvane' }).waitFor()
  })
})
