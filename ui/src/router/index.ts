import type { Pinia } from 'pinia'
import { createRouter, createWebHashHistory, type Router, type RouteRecordRaw } from 'vue-router'
import { useSessionStore } from '../stores/session'
import HomeView from '../views/HomeView.vue'

declare module 'vue-router' {
  interface RouteMeta {
    requiresAuth?: boolean
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'home', component: HomeView, meta: { requiresAuth: true } },
  {
    path: '/updates',
    name: 'updates',
    component: () => import('../views/UpdatesView.vue'),
    meta: { requiresAuth: true },
  },
  {
    path: '/installed',
    name: 'installed',
    component: () => import('../views/InstalledView.vue'),
    meta: { requiresAuth: true },
  },
  {
    path: '/profile',
    name: 'profile',
    component: () => import('../views/ProfileView.vue'),
    meta: { requiresAuth: true },
  },
]

export function createAppRouter(pinia: Pinia, history = createWebHashHistory()): Router {
  const router = createRouter({ history, routes })
  // While the session is still being restored the route is let through, so a
  // reload keeps the page it was on.
  router.beforeEach((to) => {
    const session = useSessionStore(pinia)
    if (to.meta.requiresAuth && session.status === 'anonymous') return false
    return true
  })
  return router
}
