import type { Page } from 'playwright-core'
import { fakeLauncher, type FakeLauncherOptions } from './fakeLauncher'

/** One screen in one state, reached from a fresh page through the scripted launcher. */
export interface Screen {
  name: string
  launcher: FakeLauncherOptions
  route?: string
  reach(page: Page): Promise<void>
}

const TRANSPORT_FAILURE =
  'API request failed: error sending request for url (http://127.0.0.1:9/api/v1/auth/login): connection refused'

export async function emit(page: Page, event: string, payload: unknown) {
  await page.evaluate(
    ([name, value]) => (window as unknown as { __emit: (event: string, payload: unknown) => void }).__emit(name as string, value),
    [event, payload] as const,
  )
}

const cards = (page: Page) => page.getByRole('region', { name: 'Продукты' }).getByRole('article')

export async function signInFromForm(page: Page) {
  await page.getByLabel('Email').fill('heron@heronwick.ru')
  await page.getByPlaceholder('Пароль').fill('any password')
  await page.getByRole('button', { name: 'Войти' }).click()
}

/** Starts Morvane's download on the home view and reports a third of it. */
export async function startDownload(page: Page) {
  await cards(page).first().getByRole('button', { name: 'Загрузить продукт' }).click()
  await emit(page, 'download-progress', { productId: 'p-morv', downloadedBytes: 1_747_627, totalBytes: 5_242_880, percent: 33 })
  await page.waitForTimeout(400)
  await emit(page, 'download-progress', { productId: 'p-morv', downloadedBytes: 2_097_152, totalBytes: 5_242_880, percent: 40 })
  await page.getByRole('button', { name: 'Загрузка 40%' }).waitFor()
}

export const SCREENS: Screen[] = [
  {
    name: 'start',
    launcher: { restoreDelayMs: 60_000 },
    reach: (page) => page.getByRole('status', { name: 'Загрузка' }).waitFor(),
  },
  {
    name: 'sign-in',
    launcher: { signedIn: false },
    reach: (page) => page.getByRole('heading', { name: 'Войти в Morvane' }).waitFor(),
  },
  {
    name: 'sign-in-error',
    launcher: { signedIn: false, loginFailure: TRANSPORT_FAILURE },
    async reach(page) {
      await signInFromForm(page)
      await page.getByRole('alert').filter({ hasText: 'код: API' }).waitFor()
    },
  },
  {
    name: 'home',
    launcher: {},
    reach: (page) => cards(page).nth(1).waitFor(),
  },
  {
    name: 'home-states',
    launcher: { states: ['installed', 'unavailable', 'error'], running: ['p-morv'] },
    reach: (page) => page.getByRole('button', { name: 'Остановить Morvane' }).waitFor(),
  },
  {
    name: 'home-downloading',
    launcher: {},
    async reach(page) {
      await cards(page).nth(1).waitFor()
      await startDownload(page)
    },
  },
  {
    name: 'home-installing',
    launcher: {},
    async reach(page) {
      await cards(page).nth(1).waitFor()
      await startDownload(page)
      await emit(page, 'installation-progress', { productId: 'p-morv', phase: 'installing' })
      await page.getByRole('button', { name: 'Установка продукта' }).waitFor()
    },
  },
  {
    name: 'home-catalog-failure',
    launcher: { catalogFailure: TRANSPORT_FAILURE.replace('auth/login', 'products') },
    reach: (page) => page.getByText('Каталог временно недоступен.').waitFor(),
  },
  {
    name: 'updates',
    launcher: {},
    route: '#/updates',
    reach: (page) => page.getByRole('main').getByRole('listitem').waitFor(),
  },
  {
    name: 'updates-empty',
    launcher: { states: ['installed'] },
    route: '#/updates',
    reach: (page) => page.getByText('Все установленные продукты актуальны.').waitFor(),
  },
  {
    name: 'installed',
    launcher: { states: ['installed', 'update_available'] },
    route: '#/installed',
    reach: (page) => page.getByRole('main').getByRole('listitem').nth(1).waitFor(),
  },
  {
    name: 'installed-dialog',
    launcher: { states: ['installed', 'update_available'] },
    route: '#/installed',
    async reach(page) {
      await page.getByRole('main').getByRole('listitem').nth(1).waitFor()
      await page.getByRole('main').getByRole('listitem').first().getByRole('button', { name: 'Удалить' }).click()
      await page.getByRole('dialog').waitFor()
    },
  },
  {
    name: 'installed-empty',
    launcher: { states: ['not_installed'] },
    route: '#/installed',
    reach: (page) => page.getByText('Установленных продуктов пока нет.').waitFor(),
  },
  {
    name: 'profile',
    launcher: {},
    route: '#/profile',
    reach: (page) => page.getByRole('heading', { name: 'Heron', level: 1 }).waitFor(),
  },
  {
    name: 'profile-message',
    launcher: {},
    route: '#/profile',
    async reach(page) {
      await page.getByRole('heading', { name: 'Heron', level: 1 }).waitFor()
      await page.getByLabel('Никнейм').fill('Серая цапля')
      await page.getByRole('button', { name: 'Сохранить профиль' }).click()
      await page.getByText('Профиль обновлён.').waitFor()
    },
  },
  {
    name: 'profile-error',
    launcher: { passwordFailure: 'API returned HTTP 422 Unprocessable Entity: {"code":"CURRENT_PASSWORD_INVALID"}' },
    route: '#/profile',
    async reach(page) {
      await page.getByRole('heading', { name: 'Heron', level: 1 }).waitFor()
      await page.getByLabel('Текущий пароль').fill('old password')
      await page.getByLabel('Новый пароль', { exact: true }).fill('a new password')
      await page.getByLabel('Повторите новый пароль').fill('a new password')
      await page.getByRole('button', { name: 'Изменить пароль' }).click()
      await page.getByRole('alert').filter({ hasText: 'CURRENT_PASSWORD_INVALID' }).waitFor()
    },
  },
]

/** A fresh page with the scripted launcher, on the screen's state; transitions have ended. */
export async function openScreen(page: Page, baseUrl: string, screen: Screen) {
  await page.addInitScript(fakeLauncher, screen.launcher)
  await page.goto(`${baseUrl}${screen.route ?? ''}`)
  await screen.reach(page)
  await page.evaluate(() => document.fonts.ready)
  await page.waitForTimeout(600)
}

export const SIZES = [
  { width: 1280, height: 720 },
  { width: 1080, height: 680 },
] as const
