import { defineStore } from 'pinia'
import { readonly, ref } from 'vue'
import { createAccountApi } from '../host/accountBridge'
import { formatError } from '../host/errors'
import type { ChangePasswordRequest, LoginRequest, SessionSnapshot, SessionUser } from '../host/types'

export type SessionStoreStatus = 'initializing' | 'authenticated' | 'anonymous'

const REQUEST_FALLBACK = 'Не удалось выполнить запрос. Попробуйте ещё раз.'

export const useSessionStore = defineStore('session', () => {
  // One account backend per store: the preview one keeps its snapshot in memory.
  const account = createAccountApi()

  const status = ref<SessionStoreStatus>('initializing')
  const user = ref<SessionUser | null>(null)
  const pendingEmail = ref('')
  const busy = ref(false)
  const error = ref('')

  function apply(snapshot: SessionSnapshot) {
    status.value = snapshot.status
    user.value = snapshot.user ? { ...snapshot.user } : null
    pendingEmail.value = snapshot.pendingEmail ?? ''
    error.value = ''
  }

  async function initialize() {
    try {
      apply(await account.restore())
    } catch (failure) {
      status.value = 'anonymous'
      error.value = formatError(failure, 'Не удалось проверить сохранённую сессию.')
    }
  }

  async function perform(call: () => Promise<SessionSnapshot>) {
    busy.value = true
    error.value = ''
    try {
      apply(await call())
    } catch (failure) {
      error.value = formatError(failure, REQUEST_FALLBACK)
      throw failure
    } finally {
      busy.value = false
    }
  }

  const login = (request: LoginRequest) => perform(() => account.login(request))
  const logout = () => perform(() => account.logout())
  const refreshProfile = () => perform(() => account.refreshProfile())
  const updateProfile = (nickname: string, playerId: string) =>
    perform(() => account.updateProfile(nickname, playerId))

  async function refreshSession() {
    // Two refreshes sent together would race with the same refresh token.
    if (status.value !== 'authenticated' || busy.value) return
    await perform(() => account.refreshSession())
  }

  async function changePassword(request: ChangePasswordRequest) {
    busy.value = true
    error.value = ''
    try {
      await account.changePassword(request)
    } catch (failure) {
      error.value = formatError(failure, REQUEST_FALLBACK)
      throw failure
    } finally {
      busy.value = false
    }
  }

  function clearError() {
    error.value = ''
  }

  return {
    status: readonly(status),
    user: readonly(user),
    pendingEmail: readonly(pendingEmail),
    busy: readonly(busy),
    error: readonly(error),
    apply,
    initialize,
    perform,
    login,
    logout,
    refreshProfile,
    updateProfile,
    refreshSession,
    changePassword,
    clearError,
  }
})
