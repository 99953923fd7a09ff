/*
 * Keeps the process's single interaction link and creates it lazily under a lock. Whichever getter
 * runs first picks the link's kind, and later calls of either getter return that same link.
 */
#include "IInteraction.h"

#include <QMutex>
#include <QMutexLocker>

#include "SocketInteraction.h"
#include "StdInteraction.h"

IInteraction *interaction_instance = nullptr;

namespace {
QMutex g_instance_lock;

template <typename Link>
IInteraction *get_or_create() {
  QMutexLocker locker(&g_instance_lock);
  if (interaction_instance == nullptr) interaction_instance = new Link();
  return interaction_instance;
}
}  // namespace

IInteraction *get_socket_interaction() { return get_or_create<SocketInteraction>(); }
IInteraction *get_std_interaction() { return get_or_create<StdInteraction>(); }

void release_interaction() {
  QMutexLocker locker(&g_instance_lock);
  // Deleting and clearing under the same lock keeps a getter from handing out the pointer while it
  // is being destroyed, and lets the next getter create a new link.
  delete interaction_instance;
  interaction_instance = nullptr;
}
