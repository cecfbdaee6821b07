import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { OfflineAccountBridge } from '../src/host/accountBridge'
import { useSessionStore } from '../src/stores/session'
import type { SessionSnapshot } from '../src/host/types'
import { createFakeHost, deferred, installHost, removeHost, type FakeHost } from './fakeHost'

const USER = {
  id: '0b7f7a54-4a55-4c1e-9f6a-1f0c2a3b4c5d',
  displayName: 'Heron',
  email: 'heron@heronwick.ru',
  playerId: '42',
  emailVerified: true,
  createdAt: '2025-03-05T10:00:00Z',
}
const SIGNED_IN: SessionSnapshot = { status: 'authenticated', user: USER, pendingEmail: null }
const ANONYMOUS: SessionSnapshot = { status: 'anonymous', user: null, pendingEmail: null }

describe('session store inside the host', () => {
  let host: FakeHost

  beforeEach(() => {
    host = createFakeHost()
    installHost(host)
    setActivePinia(createPinia())
  })

  it('starts initializing and applies the restored snapshot', async () => {
    host.on('auth_restore', () => ({ ...SIGNED_IN, pendingEmail: 'new@heronwick.ru' }))
    const session = useSessionStore()
    expect(session.status).toBe('initializing')
    await session.initialize()
    expect(session.status).toBe('authenticated')
    expect(session.user).toEqual(USER)
    expect(session.pendingEmail).toBe('new@heronwick.ru')
  })

  it('a failed restore leaves the player anonymous with the reason', async () => {
    host.on('auth_restore', () => {
      throw 'credential store read failed'
    })
    const session = useSessionStore()
    await session.initialize()
    expect(session.status).toBe('anonymous')
    expect(session.error).toBe('credential store read failed (код: UNKNOWN_ERROR)')
  })

  it('sends the login request and is busy until it answers', async () => {
    const answer = deferred<SessionSnapshot>()
    host.on('auth_login', () => answer.promise)
    const session = useSessionStore()
    await session.perform(() => Promise.reject('old')).catch(() => undefined)
    expect(session.error).toBe('old (код: UNKNOWN_ERROR)')

    const login = session.login({ email: 'heron@heronwick.ru', password: 'secret', rememberMe: false })
    expect(session.busy).toBe(true)
    expect(session.error).toBe('')
    answer.resolve(SIGNED_IN)
    await login

    expect(session.busy).toBe(false)
    expect(session.status).toBe('authenticated')
    expect(host.calls).toEqual([
      { command: 'auth_login', args: { request: { email: 'heron@heronwick.ru', password: 'secret', rememberMe: false } } },
    ])
  })

  it('a failed request records the error line, re-raises and clears busy', async () => {
    host.on('auth_login', () => {
      throw 'API returned HTTP 401 Unauthorized: {"code":"INVALID_CREDENTIALS"}'
    })
    const session = useSessionStore()
    session.apply(ANONYMOUS)
    await expect(session.login({ email: 'a@b.ru', password: 'x', rememberMe: true })).rejects.toContain('HTTP 401')
    expect(session.busy).toBe(false)
    expect(session.status).toBe('anonymous')
    expect(session.error).toBe('Неверный email или пароль. (код: INVALID_CREDENTIALS)')
  })

  it('a failure without any text uses the request fallback', async () => {
    host.on('auth_refresh_profile', () => {
      throw null
    })
    const session = useSessionStore()
    await expect(session.refreshProfile()).rejects.toBeNull()
    expect(session.error).toBe('Не удалось выполнить запрос. Попробуйте ещё раз. (код: UNKNOWN_ERROR)')
  })

  describe('refreshSession', () => {
    it('runs only for a signed-in player who has nothing pending', async () => {
      host.on('auth_refresh_session', () => SIGNED_IN)
      const session = useSessionStore()

      await session.refreshSession() // still initializing
      session.apply(ANONYMOUS)
      await session.refreshSession()
      session.apply(SIGNED_IN)
      const held = deferred<SessionSnapshot>()
      const pending = session.perform(() => held.promise)
      expect(session.busy).toBe(true)
      await session.refreshSession()
      expect(host.calls).toEqual([])

      held.resolve(SIGNED_IN)
      await pending
      await session.refreshSession()
      expect(host.calls.map((call) => call.command)).toEqual(['auth_refresh_session'])
    })

    it('is skipped while a sign-in is pending, so two refreshes never race', async () => {
      const login = deferred<SessionSnapshot>()
      host.on('auth_login', () => login.promise).on('auth_refresh_session', () => SIGNED_IN)
      const session = useSessionStore()
      session.apply(SIGNED_IN)
      const pending = session.login({ email: 'a@b.ru', password: 'x', rememberMe: true })
      await session.refreshSession()
      login.resolve(SIGNED_IN)
      await pending
      expect(host.calls.map((call) => call.command)).toEqual(['auth_login'])
    })
  })

  describe('changePassword', () => {
    const request = { currentPassword: 'old-password', newPassword: 'new-password!', newPasswordConfirmation: 'new-password!' }

    it('sends the three passwords and keeps the session as it is', async () => {
      host.on('auth_change_password', () => null)
      const session = useSessionStore()
      session.apply(SIGNED_IN)
      await session.changePassword(request)
      expect(host.calls).toEqual([{ command: 'auth_change_password', args: { request } }])
      expect(session.user).toEqual(USER)
      expect(session.busy).toBe(false)
    })

    it('records and re-raises a failure', async () => {
      host.on('auth_change_password', () => {
        throw 'API returned HTTP 400 Bad Request: {"code":"CURRENT_PASSWORD_INVALID"}'
      })
      const session = useSessionStore()
      session.apply(SIGNED_IN)
      await expect(session.changePassword(request)).rejects.toBeTruthy()
      expect(session.error).toBe('Текущий пароль указан неверно. (код: CURRENT_PASSWORD_INVALID)')
      expect(session.busy).toBe(false)
      expect(session.status).toBe('authenticated')
    })
  })

  it('maps every account action to its command', async () => {
    for (const command of ['auth_logout', 'auth_refresh_profile', 'auth_update_profile'] as const) {
      host.on(command, () => SIGNED_IN)
    }
    const session = useSessionStore()
    await session.refreshProfile()
    await session.updateProfile('Heron', 'player_1')
    await session.logout()
    expect(host.calls).toEqual([
      { command: 'auth_refresh_profile', args: undefined },
      { command: 'auth_update_profile', args: { request: { nickname: 'Heron', playerId: 'player_1' } } },
      { command: 'auth_logout', args: undefined },
    ])
  })

  it('treats an answer that is no snapshot as a failure', async () => {
    host.on('auth_refresh_profile', () => ({ ok: true }))
    const session = useSessionStore()
    session.apply(SIGNED_IN)
    await expect(session.refreshProfile()).rejects.toThrow()
    expect(session.status).toBe('authenticated')
    expect(session.error).not.toBe('')
  })
})

describe('session store in the preview', () => {
  beforeEach(() => {
    removeHost()
    vi.useFakeTimers()
    setActivePinia(createPinia())
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  it('accepts any address after 280 ms and signs out again', async () => {
    const session = useSessionStore()
    const restore = session.initialize()
    await vi.advanceTimersByTimeAsync(280)
    await restore
    expect(session.status).toBe('anonymous')

    const login = session.login({ email: 'anyone@example.org', password: 'x', rememberMe: true })
    await vi.advanceTimersByTimeAsync(279)
    expect(session.status).toBe('anonymous')
    expect(session.busy).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await login
    expect(session.status).toBe('authenticated')
    expect(session.user).toMatchObject({ displayName: 'Игрок Morvane', email: 'anyone@example.org', playerId: '123456789' })

    const update = session.updateProfile('Цапля', 'heron_7')
    await vi.advanceTimersByTimeAsync(280)
    await update
    expect(session.user).toMatchObject({ displayName: 'Цапля', playerId: 'heron_7' })

    const logout = session.logout()
    await vi.advanceTimersByTimeAsync(280)
    await logout
    expect(session.status).toBe('anonymous')
    expect(session.user).toBeNull()
  })

  it('hands out copies, so editing an answer does not change the preview account', async () => {
    const account = new OfflineAccountBridge()
    const login = account.login({ email: 'a@b.ru', password: 'x', rememberMe: true })
    await vi.advanceTimersByTimeAsync(280)
    const answer = await login
    answer.user!.displayName = 'changed here'
    const refresh = account.refreshProfile()
    await vi.advanceTimersByTimeAsync(280)
    const refreshed = await refresh
    expect(refreshed.user!.displayName).toBe('Игрок Morvane')
  })
})
