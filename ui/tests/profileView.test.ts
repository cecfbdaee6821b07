import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { SessionSnapshot } from '../src/host/types'
import { useSessionStore } from '../src/stores/session'
import ProfileView from '../src/views/ProfileView.vue'
import { createFakeHost, installHost, type FakeHost } from './fakeHost'

const SIGNED_IN: SessionSnapshot = {
  status: 'authenticated',
  user: {
    id: 'b0000000-0000-4000-8000-000000000001',
    displayName: 'Heron',
    email: 'heron@heronwick.ru',
    playerId: null,
    emailVerified: false,
    createdAt: '2025-03-05T12:00:00Z',
  },
  pendingEmail: null,
}

const button = (wrapper: VueWrapper, text: string) => wrapper.findAll('button').find((item) => item.text() === text)!

describe('ProfileView', () => {
  let host: FakeHost

  beforeEach(() => {
    host = createFakeHost()
    host.on('auth_refresh_profile', () => SIGNED_IN)
    installHost(host)
    setActivePinia(createPinia())
    useSessionStore().apply(SIGNED_IN)
  })

  async function mountProfile() {
    const wrapper = mount(ProfileView, { attachTo: document.body })
    await flushPromises()
    return wrapper
  }

  it('shows the account, always as confirmed, and refreshes it on entry', async () => {
    const wrapper = await mountProfile()
    expect(host.calls.map((call) => call.command)).toEqual(['auth_refresh_profile'])
    expect(wrapper.find('h1').text()).toBe('Heron')
    expect(wrapper.text()).toContain('Аккаунт Morvane')
    expect(wrapper.text()).toContain('Email подтверждён')
    expect(wrapper.text()).toContain('Подтверждён')
    expect(wrapper.text()).toContain('5 марта 2025 г.')
    expect(wrapper.text()).toContain('Восстановить пароль можно на сайте heronwick.ru.')
    wrapper.unmount()
  })

  it('offers saving only after a field differs from the stored values', async () => {
    const wrapper = await mountProfile()
    const save = () => button(wrapper, 'Сохранить профиль')
    expect((wrapper.find('input[name="nickname"]').element as HTMLInputElement).value).toBe('Heron')
    expect((wrapper.find('input[name="playerId"]').element as HTMLInputElement).value).toBe('')
    expect(save().attributes('disabled')).toBeDefined()

    await wrapper.find('input[name="playerId"]').setValue('player_7')
    expect(save().attributes('disabled')).toBeUndefined()
    await wrapper.find('input[name="playerId"]').setValue('')
    expect(save().attributes('disabled')).toBeDefined()
    wrapper.unmount()
  })

  it.each([
    ['Hero', 'player 1'],
    ['Hero', 'player.1'],
    ['Her', 'player_1'],
    ['  Her  ', 'player_1'],
    ['x'.repeat(33), 'player_1'],
    ['Hero', 'p'.repeat(65)],
  ])('does not send nickname %j with player id %j', async (nickname, playerId) => {
    const wrapper = await mountProfile()
    await wrapper.find('input[name="nickname"]').setValue(nickname)
    await wrapper.find('input[name="playerId"]').setValue(playerId)
    await wrapper.findAll('form')[0].trigger('submit')
    await flushPromises()
    expect(host.calls.map((call) => call.command)).toEqual(['auth_refresh_profile'])
    wrapper.unmount()
  })

  it('saves trimmed values and shows what the service answered', async () => {
    host.on('auth_update_profile', (args) => {
      const request = (args as { request: { nickname: string; playerId: string } }).request
      return { ...SIGNED_IN, user: { ...SIGNED_IN.user!, displayName: request.nickname, playerId: request.playerId } }
    })
    const wrapper = await mountProfile()
    await wrapper.find('input[name="nickname"]').setValue('  Серая цапля ')
    await wrapper.find('input[name="playerId"]').setValue('heron-7_A')
    await wrapper.findAll('form')[0].trigger('submit')
    await flushPromises()
    expect(host.calls.at(-1)).toEqual({
      command: 'auth_update_profile',
      args: { request: { nickname: 'Серая цапля', playerId: 'heron-7_A' } },
    })
    expect(wrapper.find('[role="status"]').text()).toBe('Профиль обновлён.')
    expect(wrapper.find('h1').text()).toBe('Серая цапля')
    wrapper.unmount()
  })

  it('changes the password, empties the fields and reports it', async () => {
    host.on('auth_change_password', () => null)
    const wrapper = await mountProfile()
    await wrapper.find('input[name="currentPassword"]').setValue('old-password')
    await wrapper.find('input[name="newPassword"]').setValue('new-password-1')
    await wrapper.find('input[name="newPasswordConfirmation"]').setValue('new-password-2')
    await wrapper.findAll('form')[1].trigger('submit')
    await flushPromises()

    expect(host.calls.at(-1)).toEqual({
      command: 'auth_change_password',
      args: {
        request: { currentPassword: 'old-password', newPassword: 'new-password-1', newPasswordConfirmation: 'new-password-2' },
      },
    })
    for (const name of ['currentPassword', 'newPassword', 'newPasswordConfirmation']) {
      expect((wrapper.find(`input[name="${name}"]`).element as HTMLInputElement).value).toBe('')
    }
    expect(wrapper.find('[role="status"]').text()).toBe('Пароль изменён. Остальные сессии завершены.')
    wrapper.unmount()
  })

  it('does not send a new password shorter than 10 characters', async () => {
    const wrapper = await mountProfile()
    await wrapper.find('input[name="currentPassword"]').setValue('old-password')
    await wrapper.find('input[name="newPassword"]').setValue('short')
    await wrapper.find('input[name="newPasswordConfirmation"]').setValue('short')
    await wrapper.findAll('form')[1].trigger('submit')
    await flushPromises()
    expect(host.calls.map((call) => call.command)).toEqual(['auth_refresh_profile'])
    wrapper.unmount()
  })

  it('shows a failed change in the error line instead of the message', async () => {
    host.on('auth_change_password', () => {
      throw 'API returned HTTP 422 Unprocessable Entity: {"code":"PASSWORD_POLICY"}'
    })
    const wrapper = await mountProfile()
    await wrapper.find('input[name="currentPassword"]').setValue('old-password')
    await wrapper.find('input[name="newPassword"]').setValue('new-password-1')
    await wrapper.find('input[name="newPasswordConfirmation"]').setValue('new-password-1')
    await wrapper.findAll('form')[1].trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Пароль не соответствует требованиям. (код: PASSWORD_POLICY)')
    expect(wrapper.find('[role="status"]').text()).toBe('')
    expect((wrapper.find('input[name="newPassword"]').element as HTMLInputElement).value).toBe('new-password-1')
    wrapper.unmount()
  })

  it('signs out', async () => {
    host.on('auth_logout', () => ({ status: 'anonymous', user: null, pendingEmail: null }))
    const wrapper = await mountProfile()
    await button(wrapper, 'Выйти из аккаунта').trigger('click')
    await flushPromises()
    expect(useSessionStore().status).toBe('anonymous')
    wrapper.unmount()
  })
})
