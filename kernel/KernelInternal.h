// Links between the kernel's own source files.
#ifndef QKERNEL_KERNEL_INTERNAL_H
#define QKERNEL_KERNEL_INTERNAL_H

void KernelResetFileFaults();

#endif
