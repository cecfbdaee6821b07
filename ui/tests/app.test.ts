import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, type Router } from 'vue-router'
import App from '../src/App.vue'
import type { CatalogAnswer, SessionSnapshot } from '../src/host/types'
import { createAppRouter } from '../src/router'
import { useInstallationsStore } from '../src/stores/installations'
import { createFakeHost, deferred, installHost, removeHost, type FakeHost } from './fakeHost'

const SIGNED_IN: SessionSnapshot = {
  status: 'authenticated',
  user: { displayName: 'Heron', email: 'heron@heronwick.ru', playerId: '7', emailVerified: true, createdAt: '2025-01-01' },
  pendingEmail: null,
}
const ANONYMOUS: SessionSnapshot = { status: 'anonymous', user: null, pendingEmail: null }
const EMPTY_CATALOG: CatalogAnswer = { products: [], installations: [] }

async function mountApp(path = '/') {
  const pinia: Pinia = createPinia()
  setActivePinia(pinia)
  const router: Router = createAppRouter(pinia, createMemoryHistory())
  await router.push(path)
  const wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

const signInForm = (wrapper: VueWrapper) => wrapper.find('form')

describe('App inside the host', () => {
  let host: FakeHost

  beforeEach(() => {
    host = createFakeHost()
    host.on('get_catalog', () => EMPTY_CATALOG).on('auth_logout', () => ANONYMOUS)
    installHost(host)
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  it('shows the start screen until the restore answers, then the page it was on', async () => {
    const restore = deferred<SessionSnapshot>()
    host.on('auth_restore', () => restore.promise)
    const { wrapper } = await mountApp('/installed')

    const splash = wrapper.find('[aria-label="Загрузка"]')
    expect(splash.exists()).toBe(true)
    expect(splash.text()).toBe('Morvane')

    restore.resolve(SIGNED_IN)
    await flushPromises()
    await vi.dynamicImportSettled()
    await flushPromises()
    expect(wrapper.find('[aria-label="Загрузка"]').exists()).toBe(false)
    expect(wrapper.find('h1').text()).toBe('Установленные')
    wrapper.unmount()
  })

  it('keeps the start screen until the first screen can show in its own fonts and picture', async () => {
    const decoded = deferred<void>()
    vi.stubGlobal(
      'Image',
      class {
        src = ''
        decode = () => decoded.promise
      },
    )
    host.on('auth_restore', () => ANONYMOUS)
    const { wrapper } = await mountApp('/')
    expect(wrapper.find('[aria-label="Загрузка"]').exists()).toBe(true)
    expect(wrapper.find('form').exists()).toBe(false)

    decoded.resolve()
    await flushPromises()
    expect(wrapper.find('[aria-label="Загрузка"]').exists()).toBe(false)
    expect(wrapper.find('h2').text()).toBe('Войти в Morvane')
    wrapper.unmount()
  })

  it('shows the sign-in screen for an anonymous player and blocks navigation', async () => {
    host.on('auth_restore', () => ANONYMOUS)
    const { wrapper, router } = await mountApp('/')
    expect(wrapper.find('h2').text()).toBe('Войти в Morvane')
    const before = router.currentRoute.value.fullPath
    await router.push('/profile')
    expect(router.currentRoute.value.fullPath).toBe(before)
    wrapper.unmount()
  })

  it('signing out from the profile brings the sign-in screen back', async () => {
    host.on('auth_restore', () => SIGNED_IN).on('auth_refresh_profile', () => SIGNED_IN)
    const { wrapper } = await mountApp('/profile')
    await vi.dynamicImportSettled()
    await flushPromises()
    const logout = wrapper.findAll('button').find((button) => button.text() === 'Выйти из аккаунта')!
    await logout.trigger('click')
    await flushPromises()
    expect(wrapper.find('h2').text()).toBe('Войти в Morvane')
    expect(wrapper.find('nav').exists()).toBe(false)
    wrapper.unmount()
  })

  it('renders the sidebar with the profile link, navigation and the updates badge', async () => {
    host.on('auth_restore', () => SIGNED_IN)
    const { wrapper } = await mountApp('/')
    expect(wrapper.find('a[aria-label="Открыть профиль"]').text()).toContain('Heron')
    const nav = wrapper.find('nav[aria-label="Основная навигация"]')
    expect(nav.findAll('a').map((link) => link.attributes('aria-label'))).toEqual(['Главная', 'Обновления', 'Установленные'])
    expect(nav.find('a[aria-current="page"]').attributes('aria-label')).toBe('Главная')
    expect(nav.find('.hw-badge').exists()).toBe(false)

    const installations = useInstallationsStore()
    installations.replace([
      { productId: 'a', state: 'update_available', installedVersion: '1', installationPath: 'x', canLaunch: true },
      { productId: 'b', state: 'update_available', installedVersion: '1', installationPath: 'y', canLaunch: true },
      { productId: 'c', state: 'installed', installedVersion: '1', installationPath: 'z', canLaunch: true },
    ])
    await flushPromises()
    expect(nav.find('.hw-badge').text()).toBe('2')
    installations.replace([])
    await flushPromises()
    expect(nav.find('.hw-badge').exists()).toBe(false)
    wrapper.unmount()
  })

  it('refreshes the session every 600 seconds and ignores failures', async () => {
    vi.useFakeTimers()
    let refreshes = 0
    host.on('auth_restore', () => SIGNED_IN).on('auth_refresh_session', () => {
      refreshes += 1
      throw 'API returned HTTP 401 Unauthorized: expired'
    })
    const { wrapper } = await mountApp('/')
    await vi.advanceTimersByTimeAsync(599_999)
    expect(refreshes).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(refreshes).toBe(1)
    await vi.advanceTimersByTimeAsync(600_000)
    expect(refreshes).toBe(2)
    expect(wrapper.find('nav').exists()).toBe(true)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(1_200_000)
    expect(refreshes).toBe(2)
  })
})

describe('sign-in screen', () => {
  let host: FakeHost

  beforeEach(() => {
    host = createFakeHost()
    host.on('auth_restore', () => ANONYMOUS).on('get_catalog', () => EMPTY_CATALOG)
    installHost(host)
  })

  it('sends one sign-in for two quick presses, with the trimmed address', async () => {
    const login = deferred<SessionSnapshot>()
    host.on('auth_login', () => login.promise)
    const { wrapper } = await mountApp('/')
    await wrapper.find('input[type="email"]').setValue('  heron@heronwick.ru ')
    await wrapper.find('input[name="password"]').setValue('secret')
    await wrapper.find('input[type="checkbox"]').setValue(false)
    await signInForm(wrapper).trigger('submit')
    await signInForm(wrapper).trigger('submit')

    const submit = wrapper.find('button[type="submit"]')
    expect(submit.attributes('disabled')).toBeDefined()
    expect(submit.text()).toBe('Подождите…')

    login.resolve(SIGNED_IN)
    await flushPromises()
    expect(host.calls.filter((call) => call.command === 'auth_login')).toEqual([
      { command: 'auth_login', args: { request: { email: 'heron@heronwick.ru', password: 'secret', rememberMe: false } } },
    ])
    expect(wrapper.find('nav').exists()).toBe(true)
    wrapper.unmount()
  })

  it('sends nothing while the password is empty', async () => {
    const { wrapper } = await mountApp('/')
    await wrapper.find('input[type="email"]').setValue('heron@heronwick.ru')
    await signInForm(wrapper).trigger('submit')
    await flushPromises()
    expect(host.calls.some((call) => call.command === 'auth_login')).toBe(false)
    wrapper.unmount()
  })

  it.each([
    ['a wrong password', 'API returned HTTP 401 Unauthorized: {"code":"INVALID_CREDENTIALS"}', 'Неверный email или пароль. (код: INVALID_CREDENTIALS)'],
    [
      'a locked keyring',
      {
        code: 'KEYRING_LOCKED',
        message: 'Связка ключей заблокирована, поэтому вход нельзя запомнить. Разблокируйте связку ключей или войдите без «Запомнить меня».',
        details: 'Cannot create an item in a locked collection',
      },
      'Связка ключей заблокирована, поэтому вход нельзя запомнить. Разблокируйте связку ключей или войдите без «Запомнить меня». (код: KEYRING_LOCKED; причина: Cannot create an item in a locked collection)',
    ],
  ])('shows a sign-in rejected for %s in the alert line', async (_why, rejection, line) => {
    host.on('auth_login', () => {
      throw rejection
    })
    const { wrapper } = await mountApp('/')
    await wrapper.find('input[type="email"]').setValue('heron@heronwick.ru')
    await wrapper.find('input[name="password"]').setValue('wrong')
    await signInForm(wrapper).trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe(line)
    wrapper.unmount()
  })

  it('toggles the password between hidden and shown', async () => {
    const { wrapper } = await mountApp('/')
    const input = () => wrapper.find('input[name="password"]')
    expect(input().attributes('type')).toBe('password')
    expect(input().attributes('maxlength')).toBe('128')
    await wrapper.find('button[aria-label="Показать пароль"]').trigger('click')
    expect(input().attributes('type')).toBe('text')
    await wrapper.find('button[aria-label="Скрыть пароль"]').trigger('click')
    expect(input().attributes('type')).toBe('password')
    wrapper.unmount()
  })
})

describe('App in the preview', () => {
  beforeEach(() => {
    removeHost()
    vi.useFakeTimers()
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  it('signs in with any address after 280 ms and shows the two sample cards', async () => {
    const { wrapper } = await mountApp('/')
    await vi.advanceTimersByTimeAsync(280)
    expect(wrapper.find('h2').text()).toBe('Войти в Morvane')

    await wrapper.find('input[type="email"]').setValue('tester@heronwick.ru')
    await wrapper.find('input[name="password"]').setValue('anything')
    await signInForm(wrapper).trigger('submit')
    await vi.advanceTimersByTimeAsync(279)
    expect(wrapper.find('nav').exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await flushPromises()
    expect(wrapper.findAll('article h2').map((heading) => heading.text())).toEqual(['Morvane', 'Replays'])
    expect(wrapper.find('a[aria-label="Открыть профиль"]').text()).toContain('tester@heronwick.ru')
    expect(wrapper.find('.hw-badge').text()).toBe('1')
    wrapper.unmount()
  })
})
