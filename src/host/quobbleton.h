/*
 * quobbleton.h - the host daemon's records and operations as a module sees
 * them.
 *
 * This is the one place where the host's interface is named. The module
 * compiles against it and leaves every operation undefined, to be resolved
 * from the host process when it is loaded; the stand-in host in minihost/
 * implements the same declarations. Record layouts matter: the leading fields
 * of each record are fixed by the host's ABI and must not be reordered.
 */
#ifndef QUOBBLETON_H
#define QUOBBLETON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's operations never let a C++ exception out into a module's
 * frames, which are built without exception tables. */
#ifdef __cplusplus
#define QUOBBLETON_NOEXCEPT noexcept
#else
#define QUOBBLETON_NOEXCEPT
#endif

/* Host version text a module must be built for, and the module-interface tag
 * its header carries. */
#define QUOBBLETON_VERSION "Quobbleton-6.0.4.1/SSL/NOCHF"
#define QUOBBLETON_MODULE_INTERFACE "quobbleton-6"

/* Configuration entry types passed to the configuration hooks. */
enum {
    CONFIG_SET = 2,       /* an entry directly inside a set { } block */
    CONFIG_CLOAKKEYS = 7, /* the set::cloak-keys block itself */
};

/* Callback types: one holder each; the signature of each is below. */
enum {
    CALLBACKTYPE_CLOAKKEYCSUM = 2, /* CloakKeyChecksumCallback */
    CALLBACKTYPE_CLOAK = 3,        /* CloakCallback */
    CALLBACKTYPE_COUNT = 4,
};

/* Hook types: any number of functions each, called in registration order;
 * the signature of each is below. */
enum {
    HOOKTYPE_CONFIGPOSTTEST = 52, /* ConfigPostTestHook */
    HOOKTYPE_CONFIGTEST = 55,     /* ConfigTestHook */
    HOOKTYPE_CONFIGRUN = 56,      /* ConfigRunHook */
    HOOKTYPE_COUNT = 64,
};

/* What the function of each callback and hook type is, as the host calls
 * it, and the entry points every module exports by these names. */
typedef char *(*CloakKeyChecksumCallback)(void);                   /* the key checksum text */
typedef char *(*CloakCallback)(struct Client *, const char *host); /* the cloak of host */
typedef int (*ConfigPostTestHook)(int *errs);
typedef int (*ConfigTestHook)(struct ConfigFile *, struct ConfigEntry *, int type, int *errs);
typedef int (*ConfigRunHook)(struct ConfigFile *, struct ConfigEntry *, int type);
typedef int (*ModuleEntryFunc)(struct ModuleInfo *); /* Mod_Test, Mod_Init */
typedef int (*ModulePhaseFunc)(int);                 /* Mod_Load, Mod_Unload */

/* Module options for ModuleSetOptions. */
enum {
    MOD_OPT_PERM = 2, /* the module may not be unloaded on rehash */
};

/* Log levels for do_zemrik_log. */
enum {
    LOG_LEVEL_INFO = 1000,
    LOG_LEVEL_WARNING = 3000,
    LOG_LEVEL_ERROR = 4000,
};

/* A configuration file as the parser read it. */
typedef struct ConfigFile {
    char *filename; /* first field: modules print it in messages */
    struct ConfigEntry *entries;
    struct ConfigFile *next;
} ConfigFile;

/* One entry of a configuration file: `name [value] [{ children }] ;`. */
typedef struct ConfigEntry {
    char *name;                   /* never null when made by the parser */
    char *value;                  /* null when the entry has no value */
    struct ConfigEntry *next;     /* next entry at the same level */
    struct ConfigEntry *children; /* first entry of the block, or null */
    ConfigFile *file;             /* file the entry was read from */
    int32_t line;                 /* line where the entry's name starts */
    struct ConfigEntry *parent;   /* host-side bookkeeping */
    /* host-side: the name was written as a quoted text (default 0, so that
     * entries built field by field in C++ need not name it) */
#ifdef __cplusplus
    uint8_t name_quoted = 0;
#else
    uint8_t name_quoted;
#endif
} ConfigEntry;

/* The descriptor every module exports as Mod_Header. */
typedef struct ModuleHeader {
    const char *name;
    const char *version;
    const char *description;
    const char *author;
    const char *modversion; /* module-interface tag, QUOBBLETON_MODULE_INTERFACE */
} ModuleHeader;

/* The host's record of a loaded module; opaque to modules. */
typedef struct Module Module;

/* What the host hands Mod_Test and Mod_Init. */
typedef struct ModuleInfo {
    uint32_t size;  /* sizeof(ModuleInfo) as the host built it */
    int32_t flags;  /* host-side load flags */
    Module *handle; /* third field: passed back to every registration */
} ModuleInfo;

/* A connected client; modules read only its IP address text. */
typedef struct Client {
    char *ip; /* address text, or null when there is none */
    char *name;
    char *realhost;
} Client;

/* The host's settings a module may read. */
typedef struct Configuration {
    char *cloak_prefix; /* leads every host-name cloak; always a valid text */
} Configuration;

extern Configuration iConf;

/* Character classes indexed by unsigned char. */
#define CHAR_ATTR_LETTER 0x04
#define CHAR_ATTR_DIGIT 0x10
extern const unsigned char char_atribs[256];

/* Function slots of the registration calls. A function is registered in the
 * slot of its return kind and cast to the slot's type; the host casts it back
 * to the signature its type number defines before calling it. */
typedef int (*HostIntFunc)(void);
typedef void (*HostVoidFunc)(void);
typedef void *(*HostPtrFunc)(void);
typedef char *(*HostTextFunc)(void);
typedef const char *(*HostConstTextFunc)(void);

typedef struct Callback Callback;
typedef struct Hook Hook;

/* Installs the one callback of cbtype. Null when the type is out of range or
 * another module already holds it. */
Callback *CallbackAddMain(Module *module, int cbtype, HostIntFunc intfunc, HostVoidFunc voidfunc,
                          HostPtrFunc pvoidfunc, HostTextFunc stringfunc,
                          HostConstTextFunc conststringfunc) QUOBBLETON_NOEXCEPT;

/* Adds a hook function of hooktype; hooks of a type run in the order added. */
Hook *HookAddMain(Module *module, int hooktype, int priority, HostIntFunc intfunc,
                  HostVoidFunc voidfunc, HostTextFunc stringfunc,
                  HostConstTextFunc conststringfunc) QUOBBLETON_NOEXCEPT;

void ModuleSetOptions(Module *module, unsigned int option, int value) QUOBBLETON_NOEXCEPT;

/* Reports a configuration error; the format is printf-style. */
void config_error(const char *format, ...) QUOBBLETON_NOEXCEPT
    __attribute__((format(printf, 1, 2)));

/* Writes one log entry. */
void do_zemrik_log(int level, const char *subsystem, const char *event_id, Client *client,
                   const char *message, void *extra) QUOBBLETON_NOEXCEPT;

/* Writes the 16-byte MD5 digest (RFC 1321) of len bytes at in to out. */
void DoMD5(unsigned char *out, const unsigned char *in, unsigned long len) QUOBBLETON_NOEXCEPT;

/* 4 for an IPv4 address text, 6 for an IPv6 one, 0 otherwise. */
int is_valid_ip(const char *text) QUOBBLETON_NOEXCEPT;

/* vsnprintf semantics: at most size - 1 characters, always terminated. */
int ircsnprintf(char *buf, size_t size, const char *format, ...) QUOBBLETON_NOEXCEPT
    __attribute__((format(printf, 3, 4)));

/* A heap copy that free() releases; never null. */
char *our_strdup(const char *text) QUOBBLETON_NOEXCEPT;

size_t strlcpy(char *dst, const char *src, size_t size) QUOBBLETON_NOEXCEPT;
size_t strlcat(char *dst, const char *src, size_t size) QUOBBLETON_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QUOBBLETON_H */
