import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ModAction from '../src/components/ModAction.vue'
import type { InstallationState } from '../src/host/types'

interface Props {
  state: InstallationState
  progress?: number
  canLaunch: boolean
  running: boolean
  runtimeBusy: boolean
}

function render(props: Partial<Props> & { state: InstallationState }) {
  return mount(ModAction, { props: { canLaunch: false, running: false, runtimeBusy: false, ...props } })
}

const installButton = (wrapper: ReturnType<typeof render>) => wrapper.find('.mod-action__install')
const launchButton = (wrapper: ReturnType<typeof render>) => wrapper.find('.mod-action__launch')

describe('ModAction install button', () => {
  it.each([
    { state: 'not_installed', label: 'Загрузить продукт', disabled: false, content: 'icon', tone: 'install' },
    { state: 'error', label: 'Повторить загрузку', disabled: false, content: 'icon', tone: 'install' },
    { state: 'update_available', label: 'Обновить продукт', disabled: false, content: 'icon', tone: 'update' },
    { state: 'unavailable', label: 'Пакет недоступен', disabled: true, content: 'icon', tone: 'unavailable' },
    { state: 'downloading', progress: 37, label: 'Загрузка 37%', disabled: true, content: '37%', tone: 'waiting' },
    { state: 'downloading', label: 'Загрузка 0%', disabled: true, content: '0%', tone: 'waiting' },
    { state: 'installing', label: 'Установка продукта', disabled: true, content: '•••', tone: 'install' },
  ] as const)('$state ($label)', ({ state, label, disabled, content, tone, ...rest }) => {
    const wrapper = render({ state, progress: 'progress' in rest ? rest.progress : undefined })
    const button = installButton(wrapper)
    expect(button.attributes('aria-label')).toBe(label)
    expect(button.attributes('disabled')).toBe(disabled ? '' : undefined)
    expect(button.classes()).toContain(`mod-action__install--${tone}`)
    if (content === 'icon') {
      expect(button.text()).toBe('')
      expect(button.find('svg').exists()).toBe(true)
    } else {
      expect(button.text()).toBe(content)
    }
  })

  it('uses the circular arrows only for an update', () => {
    const update = installButton(render({ state: 'update_available' })).html()
    const install = installButton(render({ state: 'not_installed' })).html()
    expect(update).not.toBe(install)
  })

  it('emits install on click', async () => {
    const wrapper = render({ state: 'not_installed' })
    await installButton(wrapper).trigger('click')
    expect(wrapper.emitted('install')).toHaveLength(1)
  })
})

describe('ModAction cancel button', () => {
  it.each([
    ['downloading', true],
    ['installing', true],
    ['not_installed', false],
    ['update_available', false],
    ['installed', false],
    ['error', false],
  ] as const)('%s: shown %s', async (state, shown) => {
    const wrapper = render({ state })
    const cancel = wrapper.find('button[aria-label="Отменить установку"]')
    expect(cancel.exists()).toBe(shown)
    if (!shown) return
    expect(cancel.attributes('disabled')).toBeUndefined()
    await cancel.trigger('click')
    expect(wrapper.emitted('cancel')).toHaveLength(1)
    expect(wrapper.emitted('install')).toBeUndefined()
  })
})

describe('ModAction buttons per state', () => {
  it.each([
    ['not_installed', true, false],
    ['error', true, false],
    ['unavailable', true, false],
    ['downloading', true, false],
    ['installing', true, false],
    ['installed', false, true],
    ['update_available', true, true],
  ] as const)('%s: install %s, launch %s', (state, install, launch) => {
    const wrapper = render({ state, canLaunch: true })
    expect(installButton(wrapper).exists()).toBe(install)
    expect(launchButton(wrapper).exists()).toBe(launch)
  })
})

describe('ModAction launch button', () => {
  it.each([
    { canLaunch: true, running: false, busy: false, text: 'Запустить', label: 'Запустить продукт', disabled: false, tone: 'ready' },
    { canLaunch: true, running: true, busy: false, text: 'Остановить', label: 'Остановить Morvane', disabled: false, tone: 'running' },
    { canLaunch: false, running: false, busy: false, text: 'Недоступно', label: 'Запуск недоступен', disabled: true, tone: 'unavailable' },
    { canLaunch: true, running: false, busy: true, text: 'Подождите…', label: 'Запустить продукт', disabled: true, tone: 'ready' },
    { canLaunch: true, running: true, busy: true, text: 'Подождите…', label: 'Остановить Morvane', disabled: true, tone: 'running' },
  ])('$text / $label', ({ canLaunch, running, busy, text, label, disabled, tone }) => {
    const button = launchButton(render({ state: 'installed', canLaunch, running, runtimeBusy: busy }))
    expect(button.text()).toBe(text)
    expect(button.attributes('aria-label')).toBe(label)
    expect(button.attributes('disabled')).toBe(disabled ? '' : undefined)
    expect(button.classes()).toContain(`mod-action__launch--${tone}`)
  })

  it('stops while running and launches otherwise', async () => {
    const idle = render({ state: 'installed', canLaunch: true })
    await launchButton(idle).trigger('click')
    expect(idle.emitted('launch')).toHaveLength(1)
    expect(idle.emitted('stop')).toBeUndefined()

    const running = render({ state: 'installed', canLaunch: true, running: true })
    await launchButton(running).trigger('click')
    expect(running.emitted('stop')).toHaveLength(1)
    expect(running.emitted('launch')).toBeUndefined()
  })
})
