/* The runtime's C interface: its error codes, enumerations, structures and functions, with the C
 * linkage the toolkit gives them, so that C files that call them (through cuda_runtime_api.h)
 * link with hostgpu. C++ code gets this through hostgpu/hostgpu.hpp, which adds the overloads and
 * templates of the C++ interface. */
#ifndef HOSTGPU_DETAIL_RUNTIME_API_H
#define HOSTGPU_DETAIL_RUNTIME_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define HOSTGPU_ENUM(name) enum name : int
#define HOSTGPU_DEFAULT(value) = value
#define HOSTGPU_C_BEGIN extern "C" {
#define HOSTGPU_C_END }
#else
#define HOSTGPU_ENUM(name) enum name
#define HOSTGPU_DEFAULT(value)
#define HOSTGPU_C_BEGIN
#define HOSTGPU_C_END
#endif

/* Every code of the runtime, X(name, value). hostgpu returns cudaSuccess and these:
 * cudaErrorInvalidValue, cudaErrorMemoryAllocation, cudaErrorInvalidConfiguration,
 * cudaErrorInvalidDevicePointer, cudaErrorInvalidMemcpyDirection, cudaErrorInvalidDeviceFunction,
 * cudaErrorInvalidDevice, cudaErrorUnsupportedLimit, cudaErrorInvalidResourceHandle,
 * cudaErrorIllegalAddress, cudaErrorLaunchOutOfResources, cudaErrorLaunchTimeout, cudaErrorAssert,
 * cudaErrorLaunchFailure and cudaErrorCooperativeLaunchTooLarge; never cudaErrorNotReady, as work
 * has finished when its call returns, nor cudaErrorMissingConfiguration, as a launch always has
 * its configuration. */
#define HOSTGPU_ERROR_CODES(X)                    \
  X(cudaSuccess, 0)                               \
  X(cudaErrorInvalidValue, 1)                     \
  X(cudaErrorMemoryAllocation, 2)                 \
  X(cudaErrorInitializationError, 3)              \
  X(cudaErrorCudartUnloading, 4)                  \
  X(cudaErrorProfilerDisabled, 5)                 \
  X(cudaErrorProfilerNotInitialized, 6)           \
  X(cudaErrorProfilerAlreadyStarted, 7)           \
  X(cudaErrorProfilerAlreadyStopped, 8)           \
  X(cudaErrorInvalidConfiguration, 9)             \
  X(cudaErrorInvalidPitchValue, 12)               \
  X(cudaErrorInvalidSymbol, 13)                   \
  X(cudaErrorInvalidHostPointer, 16)              \
  X(cudaErrorInvalidDevicePointer, 17)            \
  X(cudaErrorInvalidTexture, 18)                  \
  X(cudaErrorInvalidTextureBinding, 19)           \
  X(cudaErrorInvalidChannelDescriptor, 20)        \
  X(cudaErrorInvalidMemcpyDirection, 21)          \
  X(cudaErrorAddressOfConstant, 22)               \
  X(cudaErrorTextureFetchFailed, 23)              \
  X(cudaErrorTextureNotBound, 24)                 \
  X(cudaErrorSynchronizationError, 25)            \
  X(cudaErrorInvalidFilterSetting, 26)            \
  X(cudaErrorInvalidNormSetting, 27)              \
  X(cudaErrorMixedDeviceExecution, 28)            \
  X(cudaErrorNotYetImplemented, 31)               \
  X(cudaErrorMemoryValueTooLarge, 32)             \
  X(cudaErrorStubLibrary, 34)                     \
  X(cudaErrorInsufficientDriver, 35)              \
  X(cudaErrorCallRequiresNewerDriver, 36)         \
  X(cudaErrorInvalidSurface, 37)                  \
  X(cudaErrorDuplicateVariableName, 43)           \
  X(cudaErrorDuplicateTextureName, 44)            \
  X(cudaErrorDuplicateSurfaceName, 45)            \
  X(cudaErrorDevicesUnavailable, 46)              \
  X(cudaErrorIncompatibleDriverContext, 49)       \
  X(cudaErrorMissingConfiguration, 52)            \
  X(cudaErrorPriorLaunchFailure, 53)              \
  X(cudaErrorLaunchMaxDepthExceeded, 65)          \
  X(cudaErrorLaunchFileScopedTex, 66)             \
  X(cudaErrorLaunchFileScopedSurf, 67)            \
  X(cudaErrorSyncDepthExceeded, 68)               \
  X(cudaErrorLaunchPendingCountExceeded, 69)      \
  X(cudaErrorInvalidDeviceFunction, 98)           \
  X(cudaErrorNoDevice, 100)                       \
  X(cudaErrorInvalidDevice, 101)                  \
  X(cudaErrorDeviceNotLicensed, 102)              \
  X(cudaErrorSoftwareValidityNotEstablished, 103) \
  X(cudaErrorStartupFailure, 127)                 \
  X(cudaErrorInvalidKernelImage, 200)             \
  X(cudaErrorDeviceUninitialized, 201)            \
  X(cudaErrorMapBufferObjectFailed, 205)          \
  X(cudaErrorUnmapBufferObjectFailed, 206)        \
  X(cudaErrorArrayIsMapped, 207)                  \
  X(cudaErrorAlreadyMapped, 208)                  \
  X(cudaErrorNoKernelImageForDevice, 209)         \
  X(cudaErrorAlreadyAcquired, 210)                \
  X(cudaErrorNotMapped, 211)                      \
  X(cudaErrorNotMappedAsArray, 212)               \
  X(cudaErrorNotMappedAsPointer, 213)             \
  X(cudaErrorECCUncorrectable, 214)               \
  X(cudaErrorUnsupportedLimit, 215)               \
  X(cudaErrorDeviceAlreadyInUse, 216)             \
  X(cudaErrorPeerAccessUnsupported, 217)          \
  X(cudaErrorInvalidPtx, 218)                     \
  X(cudaErrorInvalidGraphicsContext, 219)         \
  X(cudaErrorNvlinkUncorrectable, 220)            \
  X(cudaErrorJitCompilerNotFound, 221)            \
  X(cudaErrorUnsupportedPtxVersion, 222)          \
  X(cudaErrorJitCompilationDisabled, 223)         \
  X(cudaErrorUnsupportedExecAffinity, 224)        \
  X(cudaErrorUnsupportedDevSideSync, 225)         \
  X(cudaErrorContained, 226)                      \
  X(cudaErrorInvalidSource, 300)                  \
  X(cudaErrorFileNotFound, 301)                   \
  X(cudaErrorSharedObjectSymbolNotFound, 302)     \
  X(cudaErrorSharedObjectInitFailed, 303)         \
  X(cudaErrorOperatingSystem, 304)                \
  X(cudaErrorInvalidResourceHandle, 400)          \
  X(cudaErrorIllegalState, 401)                   \
  X(cudaErrorLossyQuery, 402)                     \
  X(cudaErrorSymbolNotFound, 500)                 \
  X(cudaErrorNotReady, 600)                       \
  X(cudaErrorIllegalAddress, 700)                 \
  X(cudaErrorLaunchOutOfResources, 701)           \
  X(cudaErrorLaunchTimeout, 702)                  \
  X(cudaErrorLaunchIncompatibleTexturing, 703)    \
  X(cudaErrorPeerAccessAlreadyEnabled, 704)       \
  X(cudaErrorPeerAccessNotEnabled, 705)           \
  X(cudaErrorSetOnActiveProcess, 708)             \
  X(cudaErrorContextIsDestroyed, 709)             \
  X(cudaErrorAssert, 710)                         \
  X(cudaErrorTooManyPeers, 711)                   \
  X(cudaErrorHostMemoryAlreadyRegistered, 712)    \
  X(cudaErrorHostMemoryNotRegistered, 713)        \
  X(cudaErrorHardwareStackError, 714)             \
  X(cudaErrorIllegalInstruction, 715)             \
  X(cudaErrorMisalignedAddress, 716)              \
  X(cudaErrorInvalidAddressSpace, 717)            \
  X(cudaErrorInvalidPc, 718)                      \
  X(cudaErrorLaunchFailure, 719)                  \
  X(cudaErrorCooperativeLaunchTooLarge, 720)      \
  X(cudaErrorTensorMemoryLeak, 721)               \
  X(cudaErrorNotPermitted, 800)                   \
  X(cudaErrorNotSupported, 801)                   \
  X(cudaErrorSystemNotReady, 802)                 \
  X(cudaErrorSystemDriverMismatch, 803)           \
  X(cudaErrorCompatNotSupportedOnDevice, 804)     \
  X(cudaErrorMpsConnectionFailed, 805)            \
  X(cudaErrorMpsRpcFailure, 806)                  \
  X(cudaErrorMpsServerNotReady, 807)              \
  X(cudaErrorMpsMaxClientsReached, 808)           \
  X(cudaErrorMpsMaxConnectionsReached, 809)       \
  X(cudaErrorMpsClientTerminated, 810)            \
  X(cudaErrorCdpNotSupported, 811)                \
  X(cudaErrorCdpVersionMismatch, 812)             \
  X(cudaErrorStreamCaptureUnsupported, 900)       \
  X(cudaErrorStreamCaptureInvalidated, 901)       \
  X(cudaErrorStreamCaptureMerge, 902)             \
  X(cudaErrorStreamCaptureUnmatched, 903)         \
  X(cudaErrorStreamCaptureUnjoined, 904)          \
  X(cudaErrorStreamCaptureIsolation, 905)         \
  X(cudaErrorStreamCaptureImplicit, 906)          \
  X(cudaErrorCapturedEvent, 907)                  \
  X(cudaErrorStreamCaptureWrongThread, 908)       \
  X(cudaErrorTimeout, 909)                        \
  X(cudaErrorGraphExecUpdateFailure, 910)         \
  X(cudaErrorExternalDevice, 911)                 \
  X(cudaErrorInvalidClusterSize, 912)             \
  X(cudaErrorFunctionNotLoaded, 913)              \
  X(cudaErrorInvalidResourceType, 914)            \
  X(cudaErrorInvalidResourceConfiguration, 915)   \
  X(cudaErrorUnknown, 999)                        \
  X(cudaErrorApiFailureBase, 10000)

#define HOSTGPU_ERROR_ENUMERATOR(name, value) name = value,
HOSTGPU_ENUM(cudaError){HOSTGPU_ERROR_CODES(HOSTGPU_ERROR_ENUMERATOR)};
#undef HOSTGPU_ERROR_ENUMERATOR
/* The enumeration is cudaError; code names it so or, as usually, cudaError_t. */
typedef enum cudaError cudaError_t;

HOSTGPU_ENUM(cudaMemcpyKind){
    cudaMemcpyHostToHost = 0,     cudaMemcpyHostToDevice = 1, cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3, cudaMemcpyDefault = 4, /* the direction follows from where the pointers lie */
};
typedef enum cudaMemcpyKind cudaMemcpyKind;

/* What cudaPointerGetAttributes tells of an address. */
HOSTGPU_ENUM(cudaMemoryType){
    cudaMemoryTypeUnregistered = 0, /* plain host memory, which a kernel must not dereference */
    cudaMemoryTypeHost = 1,         /* pinned host memory (cudaMallocHost) */
    cudaMemoryTypeDevice = 2,
    cudaMemoryTypeManaged = 3,
};
typedef enum cudaMemoryType cudaMemoryType;
struct cudaPointerAttributes {
  enum cudaMemoryType type;
  int device;          /* the allocation's device; -2 for unregistered memory */
  void* devicePointer; /* the address kernels use, or null */
  void* hostPointer;   /* the address host code uses, or null */
};
typedef struct cudaPointerAttributes cudaPointerAttributes;

/* Handles of streams, events and memory pools: opaque, made and released by their calls. */
typedef struct hostgpu_stream* cudaStream_t;
typedef struct hostgpu_event* cudaEvent_t;
typedef struct hostgpu_mem_pool* cudaMemPool_t;

/* What a kernel author reads of a device. A field that is not here is not offered. */
struct cudaDeviceProp {
  char name[256];
  size_t totalGlobalMem;
  size_t sharedMemPerBlock;
  size_t sharedMemPerMultiprocessor;
  size_t sharedMemPerBlockOptin; /* what cudaFuncSetAttribute may raise a kernel's dynamic shared memory to */
  size_t totalConstMem;
  size_t memPitch;
  size_t textureAlignment;
  int regsPerBlock;
  int regsPerMultiprocessor;
  int warpSize;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  int maxThreadsPerMultiProcessor;
  int maxBlocksPerMultiProcessor;
  int multiProcessorCount;
  int major;
  int minor;
  int clockRate; /* kHz: what clock64() in a kernel counts */
  int memoryClockRate;
  int memoryBusWidth;
  int l2CacheSize;
  int deviceOverlap;
  int asyncEngineCount;
  int concurrentKernels;
  int kernelExecTimeoutEnabled;
  int integrated;
  int canMapHostMemory;
  int unifiedAddressing;
  int computeMode;
  int ECCEnabled;
  int pciBusID;
  int pciDeviceID;
  int pciDomainID;
  int cooperativeLaunch;
  int memoryPoolsSupported;
};
typedef struct cudaDeviceProp cudaDeviceProp;

HOSTGPU_ENUM(cudaComputeMode){
    cudaComputeModeDefault = 0,
    cudaComputeModeExclusive = 1,
    cudaComputeModeProhibited = 2,
    cudaComputeModeExclusiveProcess = 3,
};
typedef enum cudaComputeMode cudaComputeMode;

/* The attributes cudaDeviceGetAttribute answers, each a field of cudaDeviceProp. */
HOSTGPU_ENUM(cudaDeviceAttr){
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrTotalConstantMemory = 9,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMaxPitch = 11,
    cudaDevAttrMaxRegistersPerBlock = 12,
    cudaDevAttrClockRate = 13,
    cudaDevAttrTextureAlignment = 14,
    cudaDevAttrGpuOverlap = 15,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrKernelExecTimeout = 17,
    cudaDevAttrIntegrated = 18,
    cudaDevAttrCanMapHostMemory = 19,
    cudaDevAttrComputeMode = 20,
    cudaDevAttrConcurrentKernels = 31,
    cudaDevAttrEccEnabled = 32,
    cudaDevAttrPciBusId = 33,
    cudaDevAttrPciDeviceId = 34,
    cudaDevAttrMemoryClockRate = 36,
    cudaDevAttrGlobalMemoryBusWidth = 37,
    cudaDevAttrL2CacheSize = 38,
    cudaDevAttrMaxThreadsPerMultiProcessor = 39,
    cudaDevAttrAsyncEngineCount = 40,
    cudaDevAttrUnifiedAddressing = 41,
    cudaDevAttrPciDomainId = 50,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
    cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
    cudaDevAttrMaxRegistersPerMultiprocessor = 82,
    cudaDevAttrCooperativeLaunch = 95,
    cudaDevAttrMaxSharedMemoryPerBlockOptin = 97,
    cudaDevAttrMaxBlocksPerMultiprocessor = 106,
    cudaDevAttrMemoryPoolsSupported = 115,
};
typedef enum cudaDeviceAttr cudaDeviceAttr;

/* The split of on-chip memory between L1 and shared memory, and the width of shared memory's
 * banks: hints a device may ignore, as this one does. */
HOSTGPU_ENUM(cudaFuncCache){
    cudaFuncCachePreferNone = 0,
    cudaFuncCachePreferShared = 1,
    cudaFuncCachePreferL1 = 2,
    cudaFuncCachePreferEqual = 3,
};
typedef enum cudaFuncCache cudaFuncCache;
HOSTGPU_ENUM(cudaSharedMemConfig){
    cudaSharedMemBankSizeDefault = 0,
    cudaSharedMemBankSizeFourByte = 1,
    cudaSharedMemBankSizeEightByte = 2,
};
typedef enum cudaSharedMemConfig cudaSharedMemConfig;

/* The attributes cudaFuncSetAttribute sets. */
HOSTGPU_ENUM(cudaFuncAttribute){
    cudaFuncAttributeMaxDynamicSharedMemorySize = 8,
    cudaFuncAttributePreferredSharedMemoryCarveout = 9,
};
typedef enum cudaFuncAttribute cudaFuncAttribute;

/* The limits cudaDeviceSetLimit and cudaDeviceGetLimit set and read. */
HOSTGPU_ENUM(cudaLimit){
    cudaLimitStackSize = 0,
    cudaLimitPrintfFifoSize = 1,
    cudaLimitMallocHeapSize = 2,
    cudaLimitDevRuntimeSyncDepth = 3,
    cudaLimitDevRuntimePendingLaunchCount = 4,
    cudaLimitMaxL2FetchGranularity = 5,
    cudaLimitPersistingL2CacheSize = 6,
};
typedef enum cudaLimit cudaLimit;

/* What a memory pool tells of itself (the thresholds are 64-bit values). */
HOSTGPU_ENUM(cudaMemPoolAttr){
    cudaMemPoolAttrReleaseThreshold = 4, cudaMemPoolAttrReservedMemCurrent = 5, cudaMemPoolAttrReservedMemHigh = 6,
    cudaMemPoolAttrUsedMemCurrent = 7,   cudaMemPoolAttrUsedMemHigh = 8,
};
typedef enum cudaMemPoolAttr cudaMemPoolAttr;

/* Flags the creating calls take; hostgpu accepts them and runs as it always does. */
#define cudaStreamDefault 0x00u
#define cudaStreamNonBlocking 0x01u
#define cudaEventDefault 0x00u
#define cudaEventBlockingSync 0x01u
#define cudaEventDisableTiming 0x02u
#define cudaEventInterprocess 0x04u
#define cudaEventWaitDefault 0x00u
#define cudaEventRecordDefault 0x00u
#define cudaEventRecordExternal 0x01u
#define cudaHostAllocDefault 0x00u
#define cudaHostAllocPortable 0x01u
#define cudaHostAllocMapped 0x02u
#define cudaHostAllocWriteCombined 0x04u
#define cudaHostRegisterDefault 0x00u
#define cudaHostRegisterPortable 0x01u
#define cudaHostRegisterMapped 0x02u
#define cudaDeviceScheduleAuto 0x00u
#define cudaDeviceScheduleSpin 0x01u
#define cudaDeviceScheduleYield 0x02u
#define cudaDeviceScheduleBlockingSync 0x04u
#define cudaDeviceBlockingSync 0x04u /* the older name of cudaDeviceScheduleBlockingSync */
#define cudaDeviceMapHost 0x08u
#define cudaDeviceLmemResizeToMax 0x10u
#define cudaOccupancyDefault 0x00u
#define cudaOccupancyDisableCachingOverride 0x01u

/* What the runtime's interface calls its callbacks by; nothing on this platform. */
#define CUDART_CB

/* A function cudaLaunchHostFunc runs in stream order, and one cudaStreamAddCallback runs there
 * with the stream's error. */
typedef void(CUDART_CB* cudaHostFn_t)(void* userData);
typedef void(CUDART_CB* cudaStreamCallback_t)(cudaStream_t stream, cudaError_t status, void* userData);

/* What cudaFuncGetAttributes tells of a kernel. */
struct cudaFuncAttributes {
  size_t sharedSizeBytes;
  size_t constSizeBytes;
  size_t localSizeBytes;
  int maxThreadsPerBlock;
  int numRegs;
  int ptxVersion;
  int binaryVersion;
  int maxDynamicSharedSizeBytes;
};
typedef struct cudaFuncAttributes cudaFuncAttributes;

/* The version of the runtime interface hostgpu offers, as the toolkit numbers it. */
#ifndef CUDART_VERSION
#define CUDART_VERSION 12000
#endif

HOSTGPU_C_BEGIN

/* After a kernel fault every call below (but cudaGetErrorString and cudaGetErrorName) returns the
 * fault's sticky error, as a GPU context is lost once a kernel faulted; cudaFree still releases
 * the storage. */
cudaError_t cudaMalloc(void** ptr, size_t bytes);
cudaError_t cudaFree(void* ptr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind);
cudaError_t cudaDeviceSynchronize(void);
/* The older name of cudaDeviceSynchronize. */
cudaError_t cudaThreadSynchronize(void);
cudaError_t cudaGetLastError(void);
cudaError_t cudaPeekAtLastError(void);
const char* cudaGetErrorString(cudaError_t code);
/* The error's name ("cudaErrorInvalidValue"); cudaGetErrorString gives its meaning. */
const char* cudaGetErrorName(cudaError_t code);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
/* The device whose properties match prop best: every device here is alike, so the current one. */
cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop);
/* A device's PCI address, "domain:bus:device.function" as the properties give it, and back. */
cudaError_t cudaDeviceGetPCIBusId(char* id, int length, int device);
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* id);
/* Readies a device, which is always ready here: checks the device and that flags are 0. */
cudaError_t cudaInitDevice(int device, unsigned device_flags, unsigned flags);
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
cudaError_t cudaSetDeviceFlags(unsigned flags);
/* The flags cudaSetDeviceFlags last set on the calling thread's device, with cudaDeviceMapHost,
 * which this device always has. */
cudaError_t cudaGetDeviceFlags(unsigned* flags);
/* The runtime's version, CUDART_VERSION, and the newest the driver supports: the same here. */
cudaError_t cudaRuntimeGetVersion(int* version);
cudaError_t cudaDriverGetVersion(int* version);
/* Free and total device memory: the machine's memory, or the test cap, less what is allocated. */
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
/* Frees the current device's allocations and clears the sticky error, as a GPU's reset does. */
cudaError_t cudaDeviceReset(void);
/* The older name of cudaDeviceReset. */
cudaError_t cudaThreadExit(void);
/* Hints that this device records and otherwise ignores, as a GPU without the choice does. */
cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache config);
cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* config);
cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config);
cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* config);
/* The device's limits. A kernel thread's stack is at most what a fiber has: a larger request is
 * cudaErrorMemoryAllocation, the limit unchanged. This device has no persisting L2 cache. */
cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value);
cudaError_t cudaDeviceGetLimit(size_t* value, cudaLimit limit);
/* Rows of width bytes, each starting a pitch (a multiple of 256) after the last. */
cudaError_t cudaMallocPitch(void** ptr, size_t* pitch, size_t width, size_t height);
cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         cudaMemcpyKind kind);

cudaError_t cudaMemset(void* ptr, int value, size_t bytes);
/* Sets width bytes of each of height rows, pitch bytes apart. */
cudaError_t cudaMemset2D(void* ptr, size_t pitch, int value, size_t width, size_t height);
cudaError_t cudaMemset2DAsync(void* ptr, size_t pitch, int value, size_t width, size_t height,
                              cudaStream_t stream HOSTGPU_DEFAULT(0));
cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                              cudaMemcpyKind kind, cudaStream_t stream HOSTGPU_DEFAULT(0));
/* Streams run in order on the host: the asynchronous calls have finished when they return. */
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream HOSTGPU_DEFAULT(0));
cudaError_t cudaMemsetAsync(void* ptr, int value, size_t bytes, cudaStream_t stream HOSTGPU_DEFAULT(0));
cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned flags);
/* Priorities are accepted and recorded, from 0 (the least, and the default) to -1 (the greatest), a
 * value beyond them clamped, as the runtime does; streams run in order whatever they are. */
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* stream, unsigned flags, int priority);
cudaError_t cudaDeviceGetStreamPriorityRange(int* least, int* greatest);
cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority);
cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned* flags);
/* A stream's identity, unique in the process (the default stream's is 0), and its device, the one
 * current when it was made. */
cudaError_t cudaStreamGetId(cudaStream_t stream, unsigned long long* id);
cudaError_t cudaStreamGetDevice(cudaStream_t stream, int* device);
/* cudaSuccess: a stream's work has always finished (cudaErrorNotReady is never the answer). */
cudaError_t cudaStreamQuery(cudaStream_t stream);
/* Work given to stream after this call waits for event's last record: it has happened already. */
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned flags HOSTGPU_DEFAULT(0));
/* Runs fn(userData) in stream order: at once, after the stream's earlier work, which has finished.
 * The function must not call the runtime, as on a GPU. */
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);
/* Runs callback(stream, status, userData) in stream order, status the error a faulted kernel left
 * (cudaSuccess otherwise); flags must be 0. */
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData, unsigned flags);
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream HOSTGPU_DEFAULT(0));
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned flags);
cudaError_t cudaEventQuery(cudaEvent_t event);
/* cudaEventRecord with flags: cudaEventRecordDefault, or cudaEventRecordExternal, which matters
 * only to graphs' capture and changes nothing here. */
cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream HOSTGPU_DEFAULT(0),
                                     unsigned flags HOSTGPU_DEFAULT(0));
/* Page-locked host memory: host memory that kernels may also be given (guarded mode admits it). */
cudaError_t cudaMallocHost(void** ptr, size_t bytes);
cudaError_t cudaFreeHost(void* ptr);
cudaError_t cudaHostAlloc(void** ptr, size_t bytes, unsigned flags);
/* Pins bytes of host memory at ptr (kernels may then be given it) until cudaHostUnregister. */
cudaError_t cudaHostRegister(void* ptr, size_t bytes, unsigned flags);
cudaError_t cudaHostUnregister(void* ptr);
/* Pinned memory's address for kernels: the same address (the address space is unified). */
cudaError_t cudaHostGetDevicePointer(void** device_ptr, void* host_ptr, unsigned flags);
/* Where ptr lies: inside (or at the end of) a live device allocation, in pinned host memory, or
 * neither. Any address is answered; a null attributes pointer is cudaErrorInvalidValue. */
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);

/* Stream-ordered allocation: the memory is the stream's from this point of its order, which is
 * now, and a cudaFreeAsync returns it at its point, also now. Each device has one pool, its
 * default, which keeps no memory back (its release threshold is accepted and recorded). */
cudaError_t cudaMallocAsync(void** ptr, size_t bytes, cudaStream_t stream);
cudaError_t cudaFreeAsync(void* ptr, cudaStream_t stream);
cudaError_t cudaMallocFromPoolAsync(void** ptr, size_t bytes, cudaMemPool_t pool, cudaStream_t stream);
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* pool, int device);
cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* pool, int device);
cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value);
cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value);
cudaError_t cudaMemPoolTrimTo(cudaMemPool_t pool, size_t keep_bytes);

HOSTGPU_C_END

#endif /* HOSTGPU_DETAIL_RUNTIME_API_H */
