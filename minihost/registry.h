/*
 * registry.h - the host's callback and hook registries and module options,
 * behind CallbackAddMain, HookAddMain and ModuleSetOptions.
 *
 * Callbacks have one holder per type: a second module asking for a type
 * that is held is refused, which is how two cloaking modules are kept from
 * loading together. Hooks may have any number of functions per type, called
 * in the order they were added. Type numbers outside the known range are
 * refused.
 */
#ifndef MINIHOST_REGISTRY_H
#define MINIHOST_REGISTRY_H

#include <vector>

#include "quobbleton.h"

/* Functions are kept type-erased; callers cast them back to the signature
 * that the type number defines (function_as). */
struct Callback {
    Module *owner;
    HostVoidFunc func;
};

struct Hook {
    Module *owner;
    HostVoidFunc func;
};

namespace minihost {

/* Casts between function pointer types; void (*)(void) is the one pointer
 * type every function pointer converts through without a warning. */
template <typename To, typename From> To function_as(From f) {
    return reinterpret_cast<To>(reinterpret_cast<HostVoidFunc>(f));
}

/* The holder of a callback type, or null. */
const Callback *callback_find(int cbtype);

/* The functions of a hook type in calling order; empty for unknown types. */
std::vector<const Hook *> hooks_of(int hooktype);

/* The value a module set for an option with ModuleSetOptions, or 0. */
int module_option(const Module *module, unsigned int option);

/* Drops every callback, hook and option of the module. */
void registry_drop(const Module *module);

} // namespace minihost

#endif /* MINIHOST_REGISTRY_H */
