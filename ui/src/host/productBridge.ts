import { getHost, requireHost, type HostApi } from './host'
import type {
  CatalogAnswer,
  DownloadProgress,
  InstallRequest,
  InstallResult,
  InstallationProgress,
  MorvaneHost,
  RuntimeAnswer,
} from './types'

/** Takes `unknown`: whatever the map says, a host may send a payload of no shape at all. */
function belongsTo(payload: unknown, productId: string): boolean {
  return (
    payload !== null &&
    typeof payload === 'object' &&
    (payload as Record<string, unknown>).productId === productId
  )
}

function unlistenQuietly(unlisten: (() => void) | undefined): void {
  if (!unlisten) return
  try {
    // A failing unlisten must not hide the outcome of the install itself.
    const result = unlisten() as unknown
    if (result instanceof Promise) result.catch(() => undefined)
  } catch {
    /* ignored on purpose */
  }
}

export class ProductBridge {
  constructor(private readonly provider: () => MorvaneHost | undefined = getHost) {}

  private host(): HostApi {
    return requireHost(this.provider)
  }

  async getCatalog(): Promise<CatalogAnswer> {
    // Read as the host may really answer: a list it leaves out counts as empty.
    const answer: Partial<CatalogAnswer> | null = await this.host().invoke('get_catalog')
    return {
      products: Array.isArray(answer?.products) ? answer.products : [],
      installations: Array.isArray(answer?.installations) ? answer.installations : [],
    }
  }

  /** The chosen folder, or null for a cancelled dialog or anything but one path. */
  async selectInstallationDirectory(): Promise<string | null> {
    const chosen: unknown = await this.host().selectDirectory()
    return typeof chosen === 'string' && chosen.length > 0 ? chosen : null
  }

  /**
   * Listeners are attached before the command starts so that no early progress
   * event is missed, and both are removed whatever the command's outcome.
   */
  async install(
    request: InstallRequest,
    onDownload: (progress: DownloadProgress) => void,
    onInstall: (progress: InstallationProgress) => void,
  ): Promise<InstallResult> {
    const host = this.host()
    const args: InstallRequest = {
      productId: request.productId,
      productIdentifier: request.productIdentifier,
      version: request.version,
    }
    if (request.selectedDirectory) args.selectedDirectory = request.selectedDirectory

    const stopDownload = await host.listen('download-progress', (payload) => {
      if (belongsTo(payload, request.productId)) onDownload(payload)
    })
    let stopInstall: (() => void) | undefined
    try {
      stopInstall = await host.listen('installation-progress', (payload) => {
        if (belongsTo(payload, request.productId)) onInstall(payload)
      })
      return await host.invoke('install_product', { request: args })
    } finally {
      unlistenQuietly(stopInstall)
      unlistenQuietly(stopDownload)
    }
  }

  /** Stops the product's install or update; answers once it has ended. */
  async cancelInstall(productId: string): Promise<void> {
    await this.host().invoke('cancel_installation', { productId })
  }

  async launch(productId: string): Promise<void> {
    await this.host().invoke('launch_product', { productId })
  }

  async getRuntime(productId: string): Promise<RuntimeAnswer> {
    // Anything but a plain true counts as not running.
    const answer: Partial<RuntimeAnswer> | null = await this.host().invoke('product_runtime', { productId })
    return { productId, running: answer?.running === true }
  }

  async stop(productId: string): Promise<void> {
    await this.host().invoke('stop_product', { productId })
  }

  async uninstall(productId: string): Promise<{ productId: string }> {
    await this.host().invoke('uninstall_product', { productId })
    return { productId }
  }
}

export const productBridge = new ProductBridge()
