import { describe, expect, it } from 'vitest'
import { fakeLauncher } from './fakeLauncher'
import { usePageSession } from './harness'

const session = usePageSession()

const calls = () => session.page.evaluate(() => (window as unknown as { __calls: { command: string; args: unknown }[] }).__calls)

describe('inside a launcher bridge', () => {
  it('reloading on the installed list shows the start screen, then the installed list', async () => {
    await session.page.addInitScript(fakeLauncher, { restoreDelayMs: 700, directory: null })
    await session.page.goto(`${session.server.url}#/installed`)
    await session.page.getByRole('status', { name: 'Загрузка' }).waitFor()
    await session.page.getByRole('heading', { name: 'Установленные', level: 1 }).waitFor()
    await session.page.reload()
    await session.page.getByRole('status', { name: 'Загрузка' }).waitFor()
    await session.page.getByRole('heading', { name: 'Установленные', level: 1 }).waitFor()
    expect(session.page.url()).toContain('#/installed')
  })

  it('a cancelled folder dialog shows the cancel notice and leaves the card as it was', async () => {
    await session.page.addInitScript(fakeLauncher, { restoreDelayMs: 0, directory: null })
    await session.page.goto(session.server.url)
    await session.page.getByRole('button', { name: 'Обновить продукт' }).click()
    await session.page.getByRole('status').filter({ hasText: 'Tracer: установка отменена.' }).waitFor()
    expect(await session.page.getByRole('button', { name: 'Обновить продукт' }).isEnabled()).toBe(true)
    expect((await calls()).some((call) => call.command === 'install_product')).toBe(false)
  })

  it('installs with progress from the launcher events and reloads the catalog', async () => {
    await session.page.addInitScript(fakeLauncher, { restoreDelayMs: 0, directory: null })
    await session.page.goto(session.server.url)
    await session.page.getByRole('button', { name: 'Загрузить продукт' }).click()
    await session.page.getByText('Morvane: подготовка загрузки…').waitFor()

    await session.page.evaluate(() => {
      const emit = (window as unknown as { __emit: (event: string, payload: unknown) => void }).__emit
      emit('download-progress', { productId: 'p-morv', downloadedBytes: 1, totalBytes: 3, percent: 33 })
    })
    await session.page.getByRole('button', { name: 'Загрузка 33%' }).waitFor()
    await session.page.getByText('Morvane: загружено 33%').waitFor()

    await session.page.evaluate(() => {
      const w = window as unknown as Record<string, (...args: unknown[]) => void> & { __catalog: { installations: { productId: string; state: string; canLaunch: boolean }[] } }
      w.__emit('installation-progress', { productId: 'p-morv', phase: 'installing' })
    })
    await session.page.getByRole('button', { name: 'Установка продукта' }).waitFor()
    await session.page.getByText('Morvane: безопасная установка…').waitFor()

    await session.page.evaluate(() => {
      const w = window as unknown as { __catalog: { installations: Record<string, unknown>[] }; __finishInstall: (value: unknown) => void }
      w.__catalog.installations[0] = { productId: 'p-morv', state: 'installed', installedVersion: '2.0.0', installationPath: 'C:/apps/morv', canLaunch: true }
      w.__finishInstall({ productId: 'p-morv', version: '2.0.0', installationPath: 'C:/apps/morv', canLaunch: true })
    })
    await session.page.getByText('Morvane: установка завершена.').waitFor()
    await session.page.getByRole('article', { name: 'Morvane' }).getByRole('button', { name: 'Запустить продукт' }).waitFor()

    const log = (await calls()).map((call) => call.command)
    const install = log.indexOf('install_product')
    expect(log.slice(install - 2, install + 3)).toEqual([
      'listen:download-progress',
      'listen:installation-progress',
      'install_product',
      'unlisten:installation-progress',
      'unlisten:download-progress',
    ])
    expect(log.filter((command) => command === 'get_catalog').length).toBe(2)
  })
})
