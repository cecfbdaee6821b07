import { mount } from '@vue/test-utils'
import { defineComponent, nextTick } from 'vue'
import { describe, expect, it } from 'vitest'

import { useNotice } from '../src/lib/notice'

// What the live region holds after each step, as a screen reader meets it.
async function regionAfter(steps: (notice: ReturnType<typeof useNotice>) => void) {
  let notice!: ReturnType<typeof useNotice>
  const seen: string[] = []
  mount(defineComponent({ setup: () => ((notice = useNotice()), () => null) }))
  steps({
    ...notice,
    show: (...args) => {
      notice.show(...args)
      seen.push(notice.text.value)
    },
  } as ReturnType<typeof useNotice>)
  await nextTick()
  seen.push(notice.text.value)
  return seen
}

describe('the notice', () => {
  it('keeps a status that is said again while shown, so the region does not read it anew', async () => {
    const seen = await regionAfter((notice) => {
      notice.show('Morvane: загружено 10%')
      notice.show('Morvane: загружено 10%')
      notice.show('Morvane: загружено 10%')
    })
    expect(seen).toEqual(Array(4).fill('Morvane: загружено 10%'))
  })

  it('reads the same words anew as a failure once more, or after the notice was closed', async () => {
    const failure = await regionAfter((notice) => {
      notice.show('Не удалось запустить', undefined, 'alert')
      notice.show('Не удалось запустить', undefined, 'alert')
    })
    expect(failure).toEqual(['Не удалось запустить', '', 'Не удалось запустить'])

    const closed = await regionAfter((notice) => {
      notice.show('Morvane: загружено 10%')
      notice.hide()
      notice.show('Morvane: загружено 10%')
    })
    expect(closed).toEqual(['Morvane: загружено 10%', '', 'Morvane: загружено 10%'])
  })
})
