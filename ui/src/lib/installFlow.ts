import { productBridge } from '../host/productBridge'
import type { ProductView } from '../host/types'
import { useCatalogStore } from '../stores/catalog'
import { useInstallationsStore } from '../stores/installations'

export interface InstallHooks {
  /** A download event moved this product's progress to `percent`. */
  onProgress(percent: number): void
  /** The backend moved on from downloading to unpacking. */
  onInstalling(): void
}

/**
 * Runs `install_product` for a product whose entry is already marked as
 * downloading, then reloads the catalog. Failures are left to the caller,
 * which owns the notice and the `failDownload` step.
 */
export async function installThroughBridge(
  product: ProductView,
  selectedDirectory: string | null,
  hooks: InstallHooks,
): Promise<void> {
  const installations = useInstallationsStore()
  const catalog = useCatalogStore()
  const id = product.id

  await productBridge.install(
    {
      productId: id,
      productIdentifier: product.slug,
      version: product.version,
      ...(selectedDirectory ? { selectedDirectory } : {}),
    },
    (event) => {
      // Late download events after the unpacking started are stale.
      if (installations.byProduct(id)?.state !== 'downloading') return
      installations.updateDownload(id, event.percent)
      hooks.onProgress(installations.byProduct(id)?.progress ?? 0)
    },
    (event) => {
      if (event.phase !== 'installing') return
      installations.startInstalling(id)
      hooks.onInstalling()
    },
  )

  installations.releaseInstall(id)
  await catalog.refresh()
}

export function needsDirectory(product: ProductView): boolean {
  return product.installationTarget !== 'managed_products'
}
