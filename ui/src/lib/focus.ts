/** The heading of the view now shown, where focus goes when the control that had it is gone. */
export function viewHeading(): HTMLElement | null {
  return document.querySelector<HTMLElement>('main h1')
}

/**
 * Puts focus on the heading of the view now shown, so that a keyboard or
 * screen-reader player goes on from there instead of from the top of the
 * page. Waits a few frames for a view that is still being loaded.
 */
export function focusViewHeading(frames = 120): void {
  const heading = viewHeading()
  if (heading) {
    heading.focus({ preventScroll: true })
    return
  }
  if (frames > 0) requestAnimationFrame(() => focusViewHeading(frames - 1))
}
