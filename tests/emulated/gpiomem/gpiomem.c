// SPDX-License-Identifier: GPL-2.0
/*
 * /dev/gpiomem for kernels that lack it: the Broadcom GPIO block of the
 * BCM2835, BCM2836, BCM2837 and BCM2711, mapped into a process that may open
 * the device, so a member of the gpio group drives pins without /dev/mem.
 *
 * The block's address comes from the device tree: the first reg entry of
 * the first GPIO controller that is enabled, translated through its
 * parents' ranges into a CPU physical address. The block is 4 KiB, and the
 * SoC's next peripherals follow it (UART0, then SPI0, BSC0, PWM within
 * 64 KiB): a mapping starts at offset 0 and spans those 4 KiB, a page of a
 * 4K-page kernel, and nothing more. A kernel with larger pages cannot map
 * the block alone, so the module refuses to load there. The mapping is
 * shared, never executable, and uncached, as registers must be.
 *
 * The kernel's pin driver keeps owning the block. This device does not
 * claim it, so the two share it, as on Raspberry Pi OS; /dev/mem stays shut
 * to it under strict iomem.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/sizes.h>
#include <linux/version.h>

/* The GPIO controller's compatible strings in the kernel's device trees:
 * bcm2835, bcm2836 and bcm2837 share the first. */
static const struct of_device_id gpio_controllers[] = {
	{ .compatible = "brcm,bcm2835-gpio" },
	{ .compatible = "brcm,bcm2711-gpio" },
	{}
};

/* The GPIO block, and all a process may map of the SoC through this device. */
#define GPIO_BLOCK_SIZE SZ_4K

static phys_addr_t gpio_block;

static int gpiomem_mmap(struct file *file, struct vm_area_struct *vma)
{
	/* Lengths are whole pages by now: beyond the block lie the SoC's
	 * other peripherals. */
	if (vma->vm_pgoff != 0 || vma->vm_end - vma->vm_start != GPIO_BLOCK_SIZE)
		return -EINVAL;
	/* A private mapping would give its writer a copy of the page at the
	 * first write, not the registers. */
	if (!(vma->vm_flags & VM_SHARED))
		return -EINVAL;
	/* Registers hold no code: refused now, and mprotect may not add it. */
	if (vma->vm_flags & VM_EXEC)
		return -EPERM;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_clear(vma, VM_MAYEXEC);
#else
	vma->vm_flags &= ~VM_MAYEXEC;
#endif
	vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
	return remap_pfn_range(vma, vma->vm_start, PHYS_PFN(gpio_block), GPIO_BLOCK_SIZE,
			       vma->vm_page_prot);
}

static const struct file_operations gpiomem_fops = {
	.owner = THIS_MODULE,
	.mmap = gpiomem_mmap,
	.llseek = noop_llseek,
};

/* Mode 0660 as devtmpfs creates the node; the group is user space's to set
 * (udev on Raspberry Pi OS, the emulated boards' init here). */
static struct miscdevice gpiomem_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "gpiomem",
	.fops = &gpiomem_fops,
	.mode = 0660,
};

static int __init gpiomem_init(void)
{
	struct device_node *node;
	struct resource block;
	int err;

	if (PAGE_SIZE > GPIO_BLOCK_SIZE) {
		pr_err("pages of %lu bytes would map more than the GPIO block\n", PAGE_SIZE);
		return -ENODEV;
	}
	/* A disabled controller describes no block of this machine. The loop
	 * keeps its reference on the node it stops at. */
	for_each_matching_node(node, gpio_controllers)
		if (of_device_is_available(node))
			break;
	if (!node) {
		pr_err("no enabled Broadcom GPIO controller in the device tree\n");
		return -ENODEV;
	}
	err = of_address_to_resource(node, 0, &block);
	if (err) {
		pr_err("%pOF: no address for its registers (%d)\n", node, err);
		of_node_put(node);
		return err;
	}
	/* The mapping is the block from offset 0: the registers must start a
	 * page and fit in the block. */
	if (!IS_ALIGNED(block.start, PAGE_SIZE) || resource_size(&block) > GPIO_BLOCK_SIZE) {
		pr_err("%pOF: registers %pR do not fit one block from a page's start\n", node, &block);
		of_node_put(node);
		return -ENODEV;
	}
	of_node_put(node);
	gpio_block = block.start;
	err = misc_register(&gpiomem_device);
	if (!err)
		pr_info("GPIO registers at %pa\n", &gpio_block);
	return err;
}

static void __exit gpiomem_exit(void)
{
	misc_deregister(&gpiomem_device);
}

module_init(gpiomem_init);
module_exit(gpiomem_exit);

MODULE_DESCRIPTION("Broadcom GPIO registers for the gpio group, as /dev/gpiomem");
MODULE_LICENSE("GPL");
