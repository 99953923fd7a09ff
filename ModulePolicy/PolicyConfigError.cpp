/*
 * Turns a burn item that cannot be built into a logged, failing init.
 */
#include "PolicyConfigError.h"

int PolicyConfigError::init(policy_value_callback, policy_value_callback, void *) {
  fail(m_reason);
  return -1;
}
