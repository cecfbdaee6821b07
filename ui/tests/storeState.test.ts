import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { useCatalogStore } from '../src/stores/catalog'
import { useInstallationsStore } from '../src/stores/installations'
import { useRuntimeStore } from '../src/stores/runtime'
import { useSessionStore } from '../src/stores/session'
import { removeHost } from './fakeHost'

/** A store as code outside it could try to treat it, past the type checker. */
type Loose = Record<string, unknown> & {
  $state: Record<string, unknown>
  $patch(change: Record<string, unknown> | ((state: Record<string, unknown>) => void)): void
}

const loose = (store: object) => store as unknown as Loose
// Any path into the state, as a cast would allow.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
const anyOf = (value: unknown) => value as any

const STORES = [
  ['session', () => loose(useSessionStore()), ['status', 'user', 'pendingEmail', 'busy', 'error']],
  ['catalog', () => loose(useCatalogStore()), ['products', 'loading', 'loaded', 'error']],
  ['installations', () => loose(useInstallationsStore()), ['installations', 'previousStates', 'activeIds']],
  ['runtime', () => loose(useRuntimeStore()), ['runningProductIds', 'busyProductIds']],
] as const

describe('store state seen from outside the store', () => {
  beforeEach(() => {
    // The preview fills the catalog and installations with entries to reach into.
    removeHost()
    setActivePinia(createPinia())
    // Vue reports each refused write; the refusal itself is what is checked.
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  })

  it.each(STORES)('%s keeps all its state in $state and refuses assignments and patches', (_name, use, keys) => {
    const store = use()
    expect(Object.keys(store.$state).sort()).toEqual([...keys].sort())
    const before = JSON.stringify(store.$state)
    for (const key of keys) {
      store[key] = 'assigned'
      store.$patch({ [key]: 'patched' })
      store.$patch((state) => {
        state[key] = 'patched in a function'
      })
    }
    expect(JSON.stringify(store.$state)).toBe(before)
  })

  it.each([
    [
      'a session user',
      () => {
        const session = useSessionStore()
        session.apply({ status: 'authenticated', user: { displayName: 'Heron', email: 'h@h.ru', playerId: '7' }, pendingEmail: null })
        return session
      },
      (store: object) => {
        anyOf(store).user.displayName = 'changed'
      },
    ],
    [
      'a catalog product and the list',
      () => useCatalogStore(),
      (store: object) => {
        anyOf(store).products[0].name = 'changed'
        anyOf(store).products.push({ id: 'extra' })
      },
    ],
    [
      'an installation entry, by list and by product',
      () => useInstallationsStore(),
      (store: object) => {
        anyOf(store).installations[0].state = 'installed'
        anyOf(store).installations.splice(0, 1)
        anyOf(useInstallationsStore().byProduct('replays')).canLaunch = false
        anyOf(store).previousStates.replays = 'installed'
        anyOf(store).activeIds.push('replays')
      },
    ],
    [
      'the runtime lists',
      () => {
        const runtime = useRuntimeStore()
        runtime.setRunning('m', true)
        return runtime
      },
      (store: object) => {
        anyOf(store).runningProductIds.pop()
        anyOf(store).busyProductIds.push('m')
      },
    ],
  ])('changes made inside %s from outside are refused', (_name, use, change) => {
    const store = loose(use())
    const before = JSON.stringify(store.$state)
    change(store)
    expect(JSON.stringify(store.$state)).toBe(before)
  })

  it('the actions still change the state they own', () => {
    const installations = useInstallationsStore()
    installations.startDownload('replays')
    expect(installations.byProduct('replays')).toMatchObject({ state: 'downloading', progress: 0 })
    expect(installations.previousStates).toEqual({ replays: 'update_available' })
    expect(installations.activeIds).toEqual(['replays'])
    const runtime = useRuntimeStore()
    runtime.setBusy('m', true)
    expect(runtime.busyProductIds).toEqual(['m'])
  })
})
