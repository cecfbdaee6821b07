import { nextTick, onBeforeUnmount, ref } from 'vue'

/** A failure is an alert; anything else is a polite status. */
export type NoticeKind = 'status' | 'alert'

/** How long a hidden notice takes to fade out; its text stays until then. */
export const NOTICE_FADE_MS = 420

/**
 * One notice text with at most one pending hide timer. The text is kept in
 * live regions that exist before it changes, so `shown` (what the eye sees)
 * and `text` (what the region holds) part for the length of the fade.
 */
export function useNotice() {
  const text = ref('')
  const kind = ref<NoticeKind>('status')
  const shown = ref(false)
  let timer: ReturnType<typeof setTimeout> | undefined
  let fade: ReturnType<typeof setTimeout> | undefined
  // Installs outlive the view that started them; their late notices are dropped.
  let disposed = false

  function cancelTimers() {
    if (timer !== undefined) clearTimeout(timer)
    if (fade !== undefined) clearTimeout(fade)
    timer = undefined
    fade = undefined
  }

  function hide() {
    cancelTimers()
    shown.value = false
    fade = setTimeout(() => {
      fade = undefined
      text.value = ''
    }, NOTICE_FADE_MS)
  }

  function show(message: string, delay?: number, as: NoticeKind = 'status') {
    if (disposed) return
    const showing = shown.value
    cancelTimers()
    shown.value = true
    if (delay !== undefined && delay > 0) timer = setTimeout(hide, delay)
    if (text.value === message && kind.value === as) {
      // A status still on the screen stays as it is: a download says its line at every event.
      if (showing && as === 'status') return
      // Otherwise the same words again are a new notice (a failure once more, a line after the
      // notice went): emptied first, so the region reads them once more.
      text.value = ''
      void nextTick(() => {
        if (shown.value && !text.value) text.value = message
      })
      return
    }
    kind.value = as
    text.value = message
  }

  onBeforeUnmount(() => {
    cancelTimers()
    shown.value = false
    text.value = ''
    disposed = true
  })

  return { text, kind, shown, show, hide }
}
