/**
 * Makes everything outside `inside` inert (unreachable by keyboard, pointer
 * and screen readers) and answers the function that undoes it. Elements that
 * were inert already stay so.
 */
export function inertOutside(inside: HTMLElement): () => void {
  const changed: HTMLElement[] = []
  for (let node: HTMLElement | null = inside; node && node !== document.body; node = node.parentElement) {
    const parent: HTMLElement | null = node.parentElement
    if (!parent) break
    for (const sibling of Array.from(parent.children)) {
      if (sibling === node || !(sibling instanceof HTMLElement) || sibling.inert) continue
      sibling.inert = true
      changed.push(sibling)
    }
  }
  return () => {
    for (const element of changed) element.inert = false
  }
}

const FOCUSABLE = 'a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])'

/** Keeps Tab and Shift-Tab inside `container`, going round from the last control to the first. */
export function keepTabInside(container: HTMLElement, event: KeyboardEvent): void {
  if (event.key !== 'Tab') return
  const controls = Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE))
  if (!controls.length) return
  const first = controls[0]
  const last = controls[controls.length - 1]
  const active = document.activeElement
  if (event.shiftKey && (active === first || !container.contains(active))) {
    event.preventDefault()
    last.focus()
  } else if (!event.shiftKey && (active === last || !container.contains(active))) {
    event.preventDefault()
    first.focus()
  }
}
