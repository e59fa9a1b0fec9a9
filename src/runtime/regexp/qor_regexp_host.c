/* Host callbacks of the regular-expression engine (vendor/quickjs libregexp.c), linked into one object
 * with the engine; the build keeps only the qor_lre_* entry points global, so these callbacks serve the
 * runtime's own calls even in programs that also link the QuickJS engine, whose callbacks expect a
 * JSContext as their opaque argument. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

/* The runtime's stack bound (rt_function.cpp): native code must not run below it. */
extern uintptr_t js_rt_stack_limit;

int lre_check_stack_overflow(void *opaque, size_t alloca_size)
{
    char probe;
    (void)opaque;
    return (uintptr_t)&probe - alloca_size < js_rt_stack_limit;
}

void *lre_realloc(void *opaque, void *ptr, size_t size)
{
    (void)opaque;
    if (size == 0) {
        free(ptr);
        return NULL;
    }
    return realloc(ptr, size);
}
