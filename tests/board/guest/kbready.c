// SPDX-License-Identifier: GPL-2.0
// The keyboard readiness request (0x1234) of the player's own keyboard driver, on a stock kernel's virtual
// consoles: a probe at the start of the console's ioctl answers that one request and lets every other
// request through. (A virtual console accepts no other line discipline, so the request is taken here.)
//   polls=0   ready at once (the request returns 0)
//   polls=N   "not ready" (EAGAIN) for the first N requests, then ready
//   polls=-1  never ready
#include <linux/errno.h>
#include <linux/kprobes.h>
#include <linux/module.h>

#define KB_READY_REQUEST 0x1234

static int polls;
module_param(polls, int, 0444);
MODULE_PARM_DESC(polls, "requests answered 'not ready' before the first 'ready' (-1: never ready)");

static atomic_t asked = ATOMIC_INIT(0);

// vt_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg): the request is in r1. For the
// readiness request the function is not run: its result goes into r0 and it returns to its caller.
static int kbready_pre(struct kprobe *probe, struct pt_regs *regs)
{
	int n;

	if (regs->ARM_r1 != KB_READY_REQUEST)
		return 0;
	n = atomic_inc_return(&asked);
	regs->ARM_r0 = (polls < 0 || n <= polls) ? (unsigned long)-EAGAIN : 0;
	regs->ARM_pc = regs->ARM_lr;
	return 1;
}

// Never called for the readiness request. Its presence keeps the probe a breakpoint: a probe optimised
// into a jump would run the function on whatever the pre-handler set.
static void kbready_post(struct kprobe *probe, struct pt_regs *regs, unsigned long flags)
{
}

static struct kprobe kbready_probe = {
	.symbol_name = "vt_ioctl",
	.pre_handler = kbready_pre,
	.post_handler = kbready_post,
};

static int __init kbready_init(void)
{
	return register_kprobe(&kbready_probe);
}

static void __exit kbready_exit(void)
{
	unregister_kprobe(&kbready_probe);
}

module_init(kbready_init);
module_exit(kbready_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Keyboard readiness request on the virtual consoles (emulated board)");
