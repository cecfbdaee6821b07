import { onBeforeUnmount } from 'vue'
import { MORVANE_SLUGS, RUNTIME_POLL_INTERVAL_MS } from '../config'
import type { ProductView } from '../host/types'
import { useInstallationsStore } from '../stores/installations'
import { useRuntimeStore } from '../stores/runtime'

export interface MorvanePollOptions {
  /** The products the view shows; Morvane is checked when it is among them. */
  products: () => readonly ProductView[]
  /** Checks Morvane only while its installation can be launched. */
  launchableOnly?: boolean
  /** Checks again whenever the window gets the focus back, while the poll runs. */
  onWindowFocus?: boolean
  /** What a failed check says; without it the poll stays silent. */
  failed?: (product: ProductView, failure: unknown) => void
}

/**
 * The backend tracks only Morvane's running state, so a view that shows it
 * asks for it now and then. The poll ends with the view at the latest.
 */
export function useMorvanePoll(options: MorvanePollOptions) {
  const runtime = useRuntimeStore()
  const installations = useInstallationsStore()
  let timer: ReturnType<typeof setInterval> | undefined

  async function check() {
    const morvane = options.products().find((product) => MORVANE_SLUGS.includes(product.slug))
    if (!morvane) return
    if (options.launchableOnly && !installations.byProduct(morvane.id)?.canLaunch) return
    try {
      await runtime.refresh(morvane.id)
    } catch (failure) {
      options.failed?.(morvane, failure)
    }
  }

  function onFocus() {
    void check()
  }

  function start() {
    if (timer !== undefined) return
    timer = setInterval(() => void check(), RUNTIME_POLL_INTERVAL_MS)
    if (options.onWindowFocus) window.addEventListener('focus', onFocus)
  }

  function stop() {
    if (timer === undefined) return
    clearInterval(timer)
    timer = undefined
    window.removeEventListener('focus', onFocus)
  }

  onBeforeUnmount(stop)
  return { check, start, stop }
}
