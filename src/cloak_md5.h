/*
 * cloak_md5.h - every symbol the cloak_md5 module exports, with its C type.
 *
 * The module is built with hidden visibility and a version script
 * (module/cloak_md5.map); this header and the map list the same symbols.
 * It lies at the top of src/, below every folder: the cloak, the
 * configuration hooks and the entry points each define part of it.
 */
#ifndef CLOAK_MD5_H
#define CLOAK_MD5_H

#include "quobbleton.h"

#define CLOAK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* descriptor records */
CLOAK_EXPORT extern const ModuleHeader Mod_Header;
CLOAK_EXPORT extern const char Mod_Version[29];
CLOAK_EXPORT extern const int32_t compiler_version;

/* entry points: 0 on success, -1 on failure */
CLOAK_EXPORT int Mod_Test(ModuleInfo *modinfo);
CLOAK_EXPORT int Mod_Init(ModuleInfo *modinfo);
CLOAK_EXPORT int Mod_Load(int module_load);
CLOAK_EXPORT int Mod_Unload(int module_unload);

/* callbacks */
CLOAK_EXPORT char *hidehost(Client *client, const char *host);
CLOAK_EXPORT char *cloakcsum(void);

/* configuration hooks */
CLOAK_EXPORT int cloak_config_test(ConfigFile *cf, ConfigEntry *ce, int type, int *errs);
CLOAK_EXPORT int cloak_config_posttest(int *errs);
CLOAK_EXPORT int cloak_config_run(ConfigFile *cf, ConfigEntry *ce, int type);

/* nonzero: cloak the client's IP address instead of the shown host */
CLOAK_EXPORT extern int32_t CLOAK_IP_ONLY;

#ifdef __cplusplus
}
#endif

#endif /* CLOAK_MD5_H */
