import type { HostCommand } from '../src/host/commands'

/** How the scripted launcher bridge of `fakeLauncher` answers. */
export interface FakeLauncherOptions {
  restoreDelayMs?: number
  /** What the folder dialog answers. */
  directory?: string | null
  /** The session the launcher restores. */
  signedIn?: boolean
  /** `auth_login` rejects with this text instead of signing in. */
  loginFailure?: string
  /** `auth_change_password` rejects with this text. */
  passwordFailure?: string
  /** `get_catalog` rejects while this is set. */
  catalogFailure?: unknown
  /** Installation states of the listed products, in catalog order; the default is two products. */
  states?: string[]
  /** Products that report a running program. */
  running?: string[]
}

/**
 * A scripted launcher bridge installed before the page runs (passed to
 * `page.addInitScript`, so it must not use anything from outside itself).
 * Commands answer from `window.__catalog`, `install_product` waits until the
 * test calls `__finishInstall`, events go out through `__emit`, and every
 * call is logged in `__calls`.
 */
export function fakeLauncher(options: FakeLauncherOptions) {
  const calls: { command: string; args: unknown }[] = []
  const listeners: Record<string, ((payload: unknown) => void)[]> = {}
  let finishInstall: ((value: unknown) => void) | undefined
  let failInstall: ((value: unknown) => void) | undefined
  const names = ['Morvane', 'Tracer', 'Replays', 'Hangar', 'Crewmap']
  const slugs = ['morv', 'tracer', 'replays', 'hangar', 'crewmap']
  const states = options.states ?? ['not_installed', 'update_available']
  const product = (index: number) => ({
    id: `p-${slugs[index]}`,
    slug: slugs[index],
    name: names[index],
    description: `${names[index]}: описание продукта для игроков Heron Wicks, в две строки на узкой карточке.`,
    version: '2.0.0',
    sizeBytes: 5 * 1024 * 1024,
    artwork: index === 0 ? 'morv' : 'replays',
    available: states[index] !== 'unavailable',
    installationTarget: index === 0 ? 'managed_products' : 'game_directory',
  })
  const view = (index: number) => {
    const state = states[index]
    const installed = state === 'installed' || state === 'update_available'
    return {
      productId: `p-${slugs[index]}`,
      state,
      installedVersion: installed ? '1.0.0' : null,
      installationPath: installed ? '/home/heron/Morvane' : null,
      canLaunch: installed,
    }
  }
  const w = window as unknown as Record<string, unknown>
  w.__catalog = {
    products: states.map((_, index) => product(index)),
    installations: states.map((_, index) => view(index)),
  }
  w.__catalogFailure = options.catalogFailure
  w.__calls = calls
  w.__emit = (event: string, payload: unknown) => (listeners[event] ?? []).forEach((listener) => listener(payload))
  w.__finishInstall = (value: unknown) => finishInstall?.(value)
  w.__failInstall = (value: unknown) => failInstall?.(value)
  const user = {
    id: 'u',
    displayName: 'Heron',
    email: 'heron@heronwick.ru',
    playerId: '7',
    emailVerified: true,
    createdAt: '2025-03-05T10:00:00Z',
  }
  let signedIn = options.signedIn ?? true
  const snapshot = () => ({ status: signedIn ? 'authenticated' : 'anonymous', user: signedIn ? user : null, pendingEmail: null })
  const later = (value: unknown, ms = 120) => new Promise((done) => setTimeout(() => done(value), ms))
  const refuse = (value: unknown, ms = 120) => new Promise((_, fail) => setTimeout(() => fail(value), ms))
  w.morvaneHost = {
    invoke(command: HostCommand, args?: Record<string, unknown>) {
      calls.push({ command, args })
      switch (command) {
        case 'auth_restore':
          return later(snapshot(), options.restoreDelayMs ?? 0)
        case 'auth_login':
          if (options.loginFailure) return refuse(options.loginFailure)
          signedIn = true
          return later(snapshot())
        case 'auth_logout':
          signedIn = false
          return later(snapshot())
        case 'auth_refresh_profile':
        case 'auth_refresh_session':
          return later(snapshot())
        case 'auth_update_profile': {
          const request = args?.request as { nickname: string; playerId: string }
          user.displayName = request.nickname
          user.playerId = request.playerId
          return later(snapshot())
        }
        case 'auth_change_password':
          return options.passwordFailure ? refuse(options.passwordFailure) : later(null)
        case 'get_catalog':
          return w.__catalogFailure ? refuse(w.__catalogFailure, 60) : later(w.__catalog, 60)
        case 'product_runtime': {
          const productId = (args as { productId: string }).productId
          return Promise.resolve({ productId, running: (options.running ?? []).includes(productId) })
        }
        case 'install_product':
          return new Promise((done, fail) => {
            finishInstall = done
            failInstall = fail
          })
        case 'uninstall_product':
          return later(null, 300)
        default:
          return Promise.reject(`Command ${command} not found`)
      }
    },
    listen(event: string, handler: (payload: unknown) => void) {
      calls.push({ command: `listen:${event}`, args: null })
      ;(listeners[event] ??= []).push(handler)
      return Promise.resolve(() => {
        calls.push({ command: `unlisten:${event}`, args: null })
        listeners[event] = listeners[event].filter((item) => item !== handler)
      })
    },
    selectDirectory() {
      calls.push({ command: 'selectDirectory', args: null })
      return Promise.resolve(options.directory ?? null)
    },
  }
}
