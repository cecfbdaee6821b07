/**
 * Puts focus on the heading of the view now shown, so that a keyboard or
 * screen-reader player goes on from there instead of from the top of the
 * page. Waits a few frames for a view that is still being loaded.
 */
export function focusViewHeading(root: ParentNode = document, frames = 120): void {
  const heading = root.querySelector<HTMLElement>('main h1, [data-view-heading]')
  if (heading) {
    heading.focus({ preventScroll: true })
    return
  }
  if (frames > 0) requestAnimationFrame(() => focusViewHeading(root, frames - 1))
}
