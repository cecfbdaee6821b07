import { onBeforeUnmount, ref } from 'vue'

/** One notice text with at most one pending hide timer. */
export function useNotice() {
  const text = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined
  // Installs outlive the view that started them; their late notices are dropped.
  let disposed = false

  function cancelTimer() {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }

  function hide() {
    cancelTimer()
    text.value = ''
  }

  function show(message: string, delay?: number) {
    if (disposed) return
    cancelTimer()
    text.value = message
    if (delay !== undefined && delay > 0) timer = setTimeout(hide, delay)
  }

  onBeforeUnmount(() => {
    hide()
    disposed = true
  })

  return { text, show, hide }
}
