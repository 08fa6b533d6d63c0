// A library the checked-access test opens with dlopen once the program runs: static data and
// thread-local storage that lie outside what the program was started with.
extern "C" {
int access_module_values[4];
thread_local int access_module_thread_value;
// The calling thread's copy, allocated at its first use on that thread.
int* access_module_thread_value_address() { return &access_module_thread_value; }
}
