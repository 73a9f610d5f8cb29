/*
 * registry.cpp - callback and hook registries and module options.
 *
 * A registration that cannot be stored for want of memory is refused and
 * the host counts as out of memory: nothing may unwind into the module.
 */
#include "registry.h"

#include "reports.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>

namespace minihost {
namespace {

// One slot per callback type, indexed by its number; a null slot is free. Heap allocation keeps
// the address given to a module valid until registry_drop.
std::array<std::unique_ptr<Callback>, CALLBACKTYPE_COUNT> callbacks;
// Growing a list moves only the unique_ptrs, so Hook pointers already handed out stay valid.
std::array<std::vector<std::unique_ptr<Hook>>, HOOKTYPE_COUNT> hooks;
// The module pointer serves as a key and is not dereferenced. Entries must go before its Module is
// freed, or a later Module at the same address would inherit them.
std::map<std::pair<const Module *, unsigned int>, int> options;

/* The first function slot that is filled. */
template <typename... Slots> HostVoidFunc first_filled(Slots... slots) {
    // The comma fold runs left to right and keeps the first non-null slot: (null, f, g) gives f,
    // and all null gives null.
    HostVoidFunc found = nullptr;
    ((found = found ? found : function_as<HostVoidFunc>(slots)), ...);
    return found;
}

} // namespace

const Callback *callback_find(int cbtype) {
    if (cbtype < 0 || cbtype >= CALLBACKTYPE_COUNT)
        return nullptr;
    return callbacks[cbtype].get();
}

std::vector<const Hook *> hooks_of(int hooktype) {
    std::vector<const Hook *> out;
    if (hooktype < 0 || hooktype >= HOOKTYPE_COUNT)
        return out;
    // The result is a separate list, so a hook added while a caller walks it does not disturb the
    // walk. The pointers still die with registry_drop.
    for (const auto &h : hooks[hooktype])
        out.push_back(h.get());
    return out;
}

int module_option(const Module *module, unsigned int option) {
    // find, unlike operator[], adds no entry for an option that was merely asked about. An option
    // set to 0 reads the same as one never set.
    auto it = options.find({module, option});
    return it == options.end() ? 0 : it->second;
}

// Ownership alone decides what goes, so a module that registered nothing is harmless here. This
// must run before dlclose, since the stored functions lie in the module's code.
void registry_drop(const Module *module) {
    for (auto &cb : callbacks)
        if (cb && cb->owner == module)
            cb.reset();
    for (auto &list : hooks)
        std::erase_if(list, [module](const auto &h) { return h->owner == module; });
    std::erase_if(options, [module](const auto &o) { return o.first.first == module; });
}

} // namespace minihost

using minihost::first_filled;

extern "C" Callback *CallbackAddMain(Module *module, int cbtype, HostIntFunc intfunc,
                                     HostVoidFunc voidfunc, HostPtrFunc pvoidfunc,
                                     HostTextFunc stringfunc,
                                     HostConstTextFunc conststringfunc) noexcept {
    // The range test comes first because it guards the index. A held type is refused even to its
    // current owner.
    if (cbtype < 0 || cbtype >= CALLBACKTYPE_COUNT || minihost::callbacks[cbtype])
        return nullptr;
    // The slot order decides when several are filled: the text functions win here, whereas
    // HookAddMain prefers intfunc.
    HostVoidFunc func = first_filled(stringfunc, conststringfunc, intfunc, voidfunc, pvoidfunc);
    if (!func)
        return nullptr;
    try {
        // The allocation finishes before the slot is assigned, so a failure leaves the type free.
        minihost::callbacks[cbtype] = std::make_unique<Callback>(Callback{module, func});
    } catch (...) {
        minihost::note_out_of_memory();
        return nullptr;
    }
    return minihost::callbacks[cbtype].get();
}

/* Priorities are not ranked: hooks of a type run in the order added. */
extern "C" Hook *HookAddMain(Module *module, int hooktype, int, HostIntFunc intfunc,
                             HostVoidFunc voidfunc, HostTextFunc stringfunc,
                             HostConstTextFunc conststringfunc) noexcept {
    if (hooktype < 0 || hooktype >= HOOKTYPE_COUNT)
        return nullptr;
    HostVoidFunc func = first_filled(intfunc, voidfunc, stringfunc, conststringfunc);
    if (!func)
        return nullptr;
    auto &list = minihost::hooks[hooktype];
    try {
        // If the list cannot grow, push_back leaves it unchanged and the temporary unique_ptr
        // frees the new Hook.
        list.push_back(std::make_unique<Hook>(Hook{module, func}));
    } catch (...) {
        minihost::note_out_of_memory();
        return nullptr;
    }
    return list.back().get();
}

extern "C" void ModuleSetOptions(Module *module, unsigned int option, int value) noexcept {
    try {
        // Setting the same option again replaces its value.
        minihost::options[{module, option}] = value;
    } catch (...) {
        minihost::note_out_of_memory();
    }
}
