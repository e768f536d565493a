/* A qemu-user plugin that counts the guest instructions executed between two marker functions of the
 * guest program: counting starts each time the instruction at address `start` runs and stops each time the
 * one at address `stop` runs (the marker calls themselves add a few instructions). At exit it writes the
 * total, a decimal number and a line end, to the file `out`. With `profile=FILE` it also writes there, for
 * every translation block that ran while counting, a line "ADDRESS INSTRUCTIONS" (hexadecimal start
 * address, decimal count), for bench/mpeg_decode/arm-profile to sum by function.
 *
 *   qemu-arm -plugin insn_count_plugin.so,start=0x10abc,stop=0x10ac0,out=/tmp/count PROGRAM ARGS
 *
 * Debian's qemu ships no plugin header, so the few functions of qemu's plugin interface (version 1) used
 * here are declared below. The count is of whole translation blocks, so an instruction that faults in the
 * middle of a block is counted with the rest of it; a guest that counts in its loops never does that. */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn* insn, qemu_plugin_vcpu_udata_cb_t cb,
                                            enum qemu_plugin_cb_flags flags, void* userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t start_address;
static uint64_t stop_address;
static char out_path[4096];
static char profile_path[4096];
static int counting;
static uint64_t count;

/* The profile: one record per translation (a block translated again gets a record of its own). */
struct block {
    uint64_t address;
    uint64_t n;
    uint64_t instructions;
};
enum { kMaxBlocks = 1 << 18 };
static struct block blocks[kMaxBlocks];
static size_t block_count;

static void on_start(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    (void)userdata;
    counting = 1;
}

static void on_stop(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    (void)userdata;
    counting = 0;
}

static void on_block(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    if (counting) count += (uintptr_t)userdata;
}

static void on_profiled_block(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    struct block* b = userdata;
    if (counting) {
        count += b->n;
        b->instructions += b->n;
    }
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        const uint64_t address = qemu_plugin_insn_vaddr(insn);
        if (address == start_address)
            qemu_plugin_register_vcpu_insn_exec_cb(insn, on_start, QEMU_PLUGIN_CB_NO_REGS, NULL);
        if (address == stop_address)
            qemu_plugin_register_vcpu_insn_exec_cb(insn, on_stop, QEMU_PLUGIN_CB_NO_REGS, NULL);
    }
    if (profile_path[0] && block_count < kMaxBlocks) {
        struct block* b = &blocks[block_count++];
        b->address = qemu_plugin_insn_vaddr(qemu_plugin_tb_get_insn(tb, 0));
        b->n = n;
        qemu_plugin_register_vcpu_tb_exec_cb(tb, on_profiled_block, QEMU_PLUGIN_CB_NO_REGS, b);
    } else {
        qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS, (void*)(uintptr_t)n);
    }
}

static void write_count(qemu_plugin_id_t id, void* userdata) {
    (void)id;
    (void)userdata;
    FILE* out = fopen(out_path, "w");
    if (!out) {
        qemu_plugin_outs("insn_count_plugin: cannot write the count\n");
        return;
    }
    fprintf(out, "%" PRIu64 "\n", count);
    fclose(out);
    if (!profile_path[0]) return;
    FILE* profile = fopen(profile_path, "w");
    if (!profile) {
        qemu_plugin_outs("insn_count_plugin: cannot write the profile\n");
        return;
    }
    if (block_count == kMaxBlocks) fprintf(profile, "# incomplete: more blocks than the plugin keeps\n");
    for (size_t i = 0; i < block_count; ++i) {
        if (blocks[i].instructions)
            fprintf(profile, "%" PRIx64 " %" PRIu64 "\n", blocks[i].address, blocks[i].instructions);
    }
    fclose(profile);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const void* info,
                                                               int argc, char** argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "start=", 6) == 0) {
            start_address = strtoull(argv[i] + 6, NULL, 0);
        } else if (strncmp(argv[i], "stop=", 5) == 0) {
            stop_address = strtoull(argv[i] + 5, NULL, 0);
        } else if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof out_path) {
            strcpy(out_path, argv[i] + 4);
        } else if (strncmp(argv[i], "profile=", 8) == 0 && strlen(argv[i] + 8) < sizeof profile_path) {
            strcpy(profile_path, argv[i] + 8);
        } else {
            qemu_plugin_outs(
                "insn_count_plugin: arguments are start=ADDRESS,stop=ADDRESS,out=FILE[,profile=FILE]\n");
            return -1;
        }
    }
    if (start_address == 0 || stop_address == 0 || out_path[0] == 0) {
        qemu_plugin_outs("insn_count_plugin: start, stop and out are all needed\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, write_count, NULL);
    return 0;
}
