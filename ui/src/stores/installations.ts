import { defineStore } from 'pinia'
import { readonly, ref, type DeepReadonly } from 'vue'
import { describeError, formatError } from '../host/errors'
import { hasHost } from '../host/host'
import { productBridge } from '../host/productBridge'
import { previewInstallations } from '../host/preview'
import type { InstallationEntry, InstallationState, InstallationView, ProductView } from '../host/types'
import { useCatalogStore } from './catalog'

const IN_PROGRESS: readonly InstallationState[] = ['downloading', 'installing']
const RESTORABLE: readonly InstallationState[] = ['installed', 'update_available']

export function isInProgress(state: InstallationState | undefined): boolean {
  return state !== undefined && IN_PROGRESS.includes(state)
}

/** The code with which `install_product` answers a cancelled install or update. */
const INSTALLATION_CANCELLED = 'INSTALLATION_CANCELLED'

function needsDirectory(product: ProductView): boolean {
  return product.installationTarget !== 'managed_products'
}

/** The points of an install at which the view that started it says something. */
export type InstallStep = 'cancelled' | 'preparing' | 'progress' | 'installing' | 'done' | 'failed'

/** A view's own words for its steps; each line is put after "{name}: ". */
export interface InstallWording {
  cancelled: string
  preparing: string
  installing: string
  done: string
  /** The fallback of the failure line when the failure carries no text. */
  failed: string
}

export interface InstallOptions {
  wording: InstallWording
  /** Shows the line of a step; how long it stays is the view's own choice. */
  notify(step: InstallStep, text: string): void
  /** Opens the folder dialog; a view may wrap it in a guard of its own. */
  chooseDirectory?: () => Promise<string | null>
  /** Asked once the folder is known, before anything is marked; false gives up quietly. */
  mayStart?: () => boolean
}

export const useInstallationsStore = defineStore('installations', () => {
  const installations = ref<InstallationEntry[]>(hasHost() ? [] : previewInstallations())
  /** State of each entry before its download started, until the install flow ends. */
  const previousStates = ref<Record<string, InstallationState>>({})
  /**
   * Products whose install command is still running. A catalog reload during
   * that time must not put their buttons back to idle, or a second install of
   * the same product could start alongside the first.
   */
  const activeIds = ref<string[]>([])

  // Others get read-only views; the entries change only through the actions below.
  const shownInstallations = readonly(installations)

  /** The entry itself, for the actions of this store only. */
  function entryOf(id: string): InstallationEntry | undefined {
    return installations.value.find((entry) => entry.productId === id)
  }

  function byProduct(id: string): DeepReadonly<InstallationEntry> | undefined {
    return shownInstallations.value.find((entry) => entry.productId === id)
  }

  /** The download's counts go with the download: present only while downloading. */
  function clearProgress(entry: InstallationEntry) {
    delete entry.progress
    delete entry.transfer
  }

  function isActive(id: string): boolean {
    return activeIds.value.includes(id)
  }

  function forget(id: string) {
    previousStates.value = Object.fromEntries(Object.entries(previousStates.value).filter(([key]) => key !== id))
    activeIds.value = activeIds.value.filter((active) => active !== id)
  }

  function replace(list: readonly (InstallationView | InstallationEntry)[]) {
    const next: InstallationEntry[] = list.map((view) => ({
      productId: view.productId,
      state: view.state,
      installedVersion: view.installedVersion ?? null,
      installationPath: view.installationPath ?? null,
      canLaunch: view.canLaunch === true,
    }))
    for (const entry of next) {
      const current = entryOf(entry.productId)
      if (!isActive(entry.productId) || !current || !isInProgress(current.state)) continue
      entry.state = current.state
      if (current.progress !== undefined) entry.progress = current.progress
      if (current.transfer !== undefined) entry.transfer = current.transfer
    }
    const kept: Record<string, InstallationState> = {}
    for (const id of activeIds.value) {
      if (id in previousStates.value) kept[id] = previousStates.value[id]
    }
    installations.value = next
    previousStates.value = kept
    activeIds.value = activeIds.value.filter((id) => next.some((entry) => entry.productId === id))
  }

  function startDownload(id: string) {
    const entry = entryOf(id)
    if (!entry) return
    if (!isActive(id)) {
      previousStates.value = { ...previousStates.value, [id]: entry.state }
      activeIds.value = [...activeIds.value, id]
    }
    entry.state = 'downloading'
    entry.progress = 0
    delete entry.transfer
  }

  function updateDownload(id: string, percent: number, bytes?: { downloadedBytes: unknown; totalBytes: unknown }) {
    const entry = entryOf(id)
    if (!entry || entry.state !== 'downloading' || !Number.isFinite(percent)) return
    entry.progress = Math.min(100, Math.max(0, Math.round(percent)))
    const downloaded = bytes?.downloadedBytes
    const total = bytes?.totalBytes
    // Counts of no use (absent, negative, an unknown total) leave the percentage alone on the card.
    if (typeof downloaded === 'number' && typeof total === 'number' && downloaded >= 0 && total > 0) {
      entry.transfer = { downloadedBytes: Math.min(downloaded, total), totalBytes: total }
    }
  }

  function startInstalling(id: string) {
    const entry = entryOf(id)
    if (!entry) return
    entry.state = 'installing'
    clearProgress(entry)
  }

  /**
   * The install command has ended well: the catalog reload that follows may
   * now replace the entry. The remembered state stays until then, so a failed
   * reload can still put the card back.
   */
  function releaseInstall(id: string) {
    activeIds.value = activeIds.value.filter((active) => active !== id)
  }

  function failDownload(id: string) {
    const entry = entryOf(id)
    // A failure before any download started (a failed folder dialog) leaves
    // the entry as it was.
    if (!entry || !(id in previousStates.value || isActive(id))) return
    const previous = previousStates.value[id]
    entry.state = previous !== undefined && RESTORABLE.includes(previous) ? previous : 'error'
    clearProgress(entry)
    forget(id)
  }

  /** A cancelled install is no failure: the entry goes back to what it was, whatever that was. */
  function cancelDownload(id: string) {
    const entry = entryOf(id)
    if (!entry || !(id in previousStates.value || isActive(id))) return
    const previous = previousStates.value[id]
    if (previous !== undefined) entry.state = previous
    clearProgress(entry)
    forget(id)
  }

  /** Asks the backend to stop the product's running install; its install call then fails as cancelled. */
  async function cancelInstall(id: string) {
    if (!isActive(id)) return
    await productBridge.cancelInstall(id)
  }

  function markUninstalled(id: string) {
    const entry = entryOf(id)
    if (!entry) return
    entry.state = 'not_installed'
    clearProgress(entry)
    entry.installedVersion = null
    entry.installationPath = null
    entry.canLaunch = false
    forget(id)
  }

  function finishDownload(id: string) {
    const entry = entryOf(id)
    if (!entry) return
    entry.state = 'not_installed'
    clearProgress(entry)
    forget(id)
  }

  /**
   * Installs or updates one product from a view: the folder dialog where the
   * product needs one, the download marked in this store,
   * `install_product` with its progress, and the catalog reload. Every failure
   * on the way, the reload's included, puts the entry back and ends in the
   * view's failure line; nothing is thrown to the caller.
   */
  async function runInstall(product: ProductView, options: InstallOptions): Promise<void> {
    const catalog = useCatalogStore()
    const { wording, notify } = options
    const id = product.id
    const say = (step: InstallStep, line: string) => notify(step, `${product.name}: ${line}`)

    try {
      let directory: string | null = null
      if (needsDirectory(product)) {
        directory = await (options.chooseDirectory ?? (() => productBridge.selectInstallationDirectory()))()
        if (!directory) {
          say('cancelled', wording.cancelled)
          return
        }
      }
      if (options.mayStart && !options.mayStart()) return

      startDownload(id)
      say('preparing', wording.preparing)
      await productBridge.install(
        {
          productId: id,
          productIdentifier: product.slug,
          version: product.version,
          ...(directory ? { selectedDirectory: directory } : {}),
        },
        (event) => {
          // Late download events after the unpacking started are stale.
          if (byProduct(id)?.state !== 'downloading') return
          updateDownload(id, event.percent, event)
          say('progress', `загружено ${byProduct(id)?.progress ?? 0}%`)
        },
        (event) => {
          if (event.phase !== 'installing') return
          startInstalling(id)
          say('installing', wording.installing)
        },
      )
      releaseInstall(id)
      await catalog.refresh()
      say('done', wording.done)
    } catch (failure) {
      // The player's own cancel: the card goes back to where it was, with no error.
      if (describeError(failure).code === INSTALLATION_CANCELLED) {
        cancelDownload(id)
        say('cancelled', wording.cancelled)
        return
      }
      failDownload(id)
      say('failed', formatError(failure, wording.failed))
    }
  }

  return {
    installations: shownInstallations,
    previousStates: readonly(previousStates),
    activeIds: readonly(activeIds),
    byProduct,
    isActive,
    replace,
    startDownload,
    updateDownload,
    startInstalling,
    releaseInstall,
    failDownload,
    cancelDownload,
    cancelInstall,
    markUninstalled,
    finishDownload,
    runInstall,
  }
})
