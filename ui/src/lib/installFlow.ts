import { describeError, formatError } from '../host/errors'
import { productBridge } from '../host/productBridge'
import type { ProductView } from '../host/types'
import { useCatalogStore } from '../stores/catalog'
import { useInstallationsStore } from '../stores/installations'

/** The code with which `install_product` answers a cancelled install or update. */
export const INSTALLATION_CANCELLED = 'INSTALLATION_CANCELLED'

export function needsDirectory(product: ProductView): boolean {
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

/**
 * Installs or updates one product from a view: the folder dialog where the
 * product needs one, the download marked in the installations store,
 * `install_product` with its progress, and the catalog reload. Every failure
 * on the way, the reload's included, puts the entry back and ends in the
 * view's failure line; nothing is thrown to the caller.
 */
export async function runInstall(product: ProductView, options: InstallOptions): Promise<void> {
  const installations = useInstallationsStore()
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

    installations.startDownload(id)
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
        if (installations.byProduct(id)?.state !== 'downloading') return
        installations.updateDownload(id, event.percent, event)
        say('progress', `загружено ${installations.byProduct(id)?.progress ?? 0}%`)
      },
      (event) => {
        if (event.phase !== 'installing') return
        installations.startInstalling(id)
        say('installing', wording.installing)
      },
    )
    installations.releaseInstall(id)
    await catalog.refresh()
    say('done', wording.done)
  } catch (failure) {
    // The player's own cancel: the card goes back to where it was, with no error.
    if (describeError(failure).code === INSTALLATION_CANCELLED) {
      installations.cancelDownload(id)
      say('cancelled', wording.cancelled)
      return
    }
    installations.failDownload(id)
    say('failed', formatError(failure, wording.failed))
  }
}
