import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { InstallationView } from '../src/host/types'
import { useInstallationsStore } from '../src/stores/installations'
import { createFakeHost, installHost, removeHost } from './fakeHost'

function view(productId: string, state: InstallationView['state'], extra: Partial<InstallationView> = {}): InstallationView {
  return {
    productId,
    state,
    installedVersion: state === 'installed' || state === 'update_available' ? '1.0.0' : null,
    installationPath: state === 'installed' || state === 'update_available' ? 'C:/Games/x' : null,
    canLaunch: state === 'installed' || state === 'update_available',
    ...extra,
  }
}

describe('installations store', () => {
  beforeEach(() => {
    installHost(createFakeHost())
    setActivePinia(createPinia())
  })

  it('starts with the two preview entries only outside the host', () => {
    expect(useInstallationsStore().installations).toEqual([])
    removeHost()
    setActivePinia(createPinia())
    const preview = useInstallationsStore()
    expect(preview.installations.map((entry) => [entry.productId, entry.state, entry.canLaunch])).toEqual([
      ['morv-voice', 'not_installed', false],
      ['replays', 'update_available', true],
    ])
  })

  describe('a failed download goes back to where it started', () => {
    it.each([
      ['installed', 'installed'],
      ['update_available', 'update_available'],
      ['not_installed', 'error'],
      ['error', 'error'],
    ] as const)('from %s to %s', (before, after) => {
      const store = useInstallationsStore()
      store.replace([view('p', before)])
      store.startDownload('p')
      expect(store.byProduct('p')).toMatchObject({ state: 'downloading', progress: 0 })
      expect(store.previousStates).toEqual({ p: before })

      store.updateDownload('p', 40)
      store.startInstalling('p')
      store.failDownload('p')

      const entry = store.byProduct('p')!
      expect(entry.state).toBe(after)
      expect(entry).not.toHaveProperty('progress')
      expect(store.previousStates).toEqual({})
    })
  })

  it.each([
    [99.6, 100],
    [150, 100],
    [-3, 0],
    [41.4, 41],
  ])('shows a download of %s as %s%%', (percent, shown) => {
    const store = useInstallationsStore()
    store.replace([view('p', 'not_installed')])
    store.startDownload('p')
    store.updateDownload('p', percent)
    expect(store.byProduct('p')!.progress).toBe(shown)
  })

  it('ignores progress once the entry left "downloading"', () => {
    const store = useInstallationsStore()
    store.replace([view('p', 'not_installed'), view('q', 'not_installed')])
    store.updateDownload('q', 50)
    expect(store.byProduct('q')).not.toHaveProperty('progress')

    store.startDownload('p')
    store.updateDownload('p', 30)
    store.startInstalling('p')
    store.updateDownload('p', 90)
    expect(store.byProduct('p')).toEqual({ ...view('p', 'not_installed'), state: 'installing' })
  })

  it('a second startDownload keeps the state from before the first', () => {
    const store = useInstallationsStore()
    store.replace([view('p', 'update_available')])
    store.startDownload('p')
    store.startDownload('p')
    store.failDownload('p')
    expect(store.byProduct('p')!.state).toBe('update_available')
  })

  it('a failure before any download started changes nothing', () => {
    const store = useInstallationsStore()
    store.replace([view('p', 'update_available')])
    store.failDownload('p')
    expect(store.byProduct('p')!.state).toBe('update_available')
  })

  it('markUninstalled clears everything local about the product', () => {
    const store = useInstallationsStore()
    store.replace([view('p', 'update_available')])
    store.startDownload('p')
    store.markUninstalled('p')
    expect(store.byProduct('p')).toEqual({
      productId: 'p',
      state: 'not_installed',
      installedVersion: null,
      installationPath: null,
      canLaunch: false,
    })
    expect(store.previousStates).toEqual({})
  })

  it('finishDownload leaves a not-installed entry without progress', () => {
    const store = useInstallationsStore()
    store.replace([view('p', 'not_installed')])
    store.startDownload('p')
    store.finishDownload('p')
    expect(store.byProduct('p')).toEqual(view('p', 'not_installed'))
  })

  it('does nothing for an unknown product', () => {
    const store = useInstallationsStore()
    store.replace([view('p', 'installed')])
    const before = JSON.stringify(store.$state)
    for (const action of [
      store.startDownload,
      store.startInstalling,
      store.failDownload,
      store.markUninstalled,
      store.finishDownload,
    ]) {
      action('missing')
    }
    store.updateDownload('missing', 10)
    expect(JSON.stringify(store.$state)).toBe(before)
  })

  describe('replace', () => {
    it('takes the new list and forgets remembered states of finished work', () => {
      const store = useInstallationsStore()
      store.replace([view('p', 'installed')])
      store.startDownload('p')
      store.releaseInstall('p')
      store.replace([view('p', 'installed', { installedVersion: '2.0.0' })])
      expect(store.byProduct('p')).toEqual(view('p', 'installed', { installedVersion: '2.0.0' }))
      expect(store.previousStates).toEqual({})
    })

    it('keeps an install that is still running, so it cannot be started twice', () => {
      const store = useInstallationsStore()
      store.replace([view('p', 'update_available'), view('q', 'not_installed')])
      store.startDownload('p')
      store.updateDownload('p', 25)

      store.replace([view('p', 'update_available'), view('q', 'installed')])

      expect(store.byProduct('p')).toMatchObject({ state: 'downloading', progress: 25 })
      expect(store.byProduct('q')!.state).toBe('installed')
      store.failDownload('p')
      expect(store.byProduct('p')!.state).toBe('update_available')
    })

    it('after a released install, a failed reload still restores the earlier state', () => {
      const store = useInstallationsStore()
      store.replace([view('p', 'update_available')])
      store.startDownload('p')
      store.startInstalling('p')
      store.releaseInstall('p')
      store.failDownload('p')
      expect(store.byProduct('p')!.state).toBe('update_available')
    })
  })
})
