import { defineStore } from 'pinia'
import { readonly, ref } from 'vue'
import { formatError } from '../host/errors'
import { hasHost } from '../host/host'
import { previewProducts } from '../host/preview'
import { productBridge } from '../host/productBridge'
import type { ProductView } from '../host/types'
import { useInstallationsStore } from './installations'

export const useCatalogStore = defineStore('catalog', () => {
  const products = ref<ProductView[]>(hasHost() ? [] : previewProducts())
  const loading = ref(false)
  const loaded = ref(false)
  const error = ref('')

  async function refresh() {
    if (!hasHost()) {
      loaded.value = true
      return
    }
    const installations = useInstallationsStore()
    loading.value = true
    error.value = ''
    if (!loaded.value) {
      products.value = []
      installations.replace([])
    }
    try {
      const answer = await productBridge.getCatalog()
      products.value = answer.products
      installations.replace(answer.installations)
      loaded.value = true
    } catch (failure) {
      error.value = formatError(failure, 'Не удалось загрузить каталог.')
      throw failure
    } finally {
      loading.value = false
    }
  }

  return {
    products: readonly(products),
    loading: readonly(loading),
    loaded: readonly(loaded),
    error: readonly(error),
    refresh,
  }
})
