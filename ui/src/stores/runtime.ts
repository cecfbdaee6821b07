import { defineStore } from 'pinia'
import { readonly, ref, type Ref } from 'vue'
import { MORVANE_SLUGS } from '../config'
import { hasHost } from '../host/host'
import { productBridge } from '../host/productBridge'

function toggle(list: Ref<string[]>, id: string, flag: boolean) {
  const present = list.value.includes(id)
  if (flag && !present) list.value = [...list.value, id]
  else if (!flag && present) list.value = list.value.filter((item) => item !== id)
}

export const useRuntimeStore = defineStore('runtime', () => {
  const runningProductIds = ref<string[]>([])
  const busyProductIds = ref<string[]>([])

  const isRunning = (id: string) => runningProductIds.value.includes(id)
  const isBusy = (id: string) => busyProductIds.value.includes(id)
  const setRunning = (id: string, flag: boolean) => toggle(runningProductIds, id, flag)
  const setBusy = (id: string, flag: boolean) => toggle(busyProductIds, id, flag)

  async function refresh(id: string) {
    if (!hasHost()) return
    const answer = await productBridge.getRuntime(id)
    setRunning(id, answer.running)
  }

  /**
   * Only Morvane's running state is tracked by the backend (and polled); any
   * other product is started and forgotten, so it never shows as running.
   */
  async function launch(id: string, slug: string) {
    if (isBusy(id)) return
    setBusy(id, true)
    try {
      await productBridge.launch(id)
      if (MORVANE_SLUGS.includes(slug)) setRunning(id, true)
    } finally {
      setBusy(id, false)
    }
  }

  async function stop(id: string) {
    if (isBusy(id)) return
    setBusy(id, true)
    try {
      await productBridge.stop(id)
      setRunning(id, false)
    } finally {
      setBusy(id, false)
    }
  }

  return {
    runningProductIds: readonly(runningProductIds),
    busyProductIds: readonly(busyProductIds),
    isRunning,
    isBusy,
    setRunning,
    setBusy,
    refresh,
    launch,
    stop,
  }
})
