// Our own declarations of the engine library's C interface (embedder API version 1).
//
// Only the records and functions that tarnwick uses are declared. Every record
// keeps the engine's member order and member types, because the engine reads
// them by offset; the static_asserts pin the sizes the engine expects in
// `struct_size`. Members the shell never sets are still declared so that the
// later ones sit at the right offsets.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define TARNWICK_ENGINE_API_VERSION 1

typedef enum {
  kSuccess = 0,
  kInvalidLibraryVersion,
  kInvalidArguments,
  kInternalInconsistency,
} FlutterEngineResult;

typedef enum {
  kOpenGL,
  kSoftware,
  kMetal,
  kVulkan,
} FlutterRendererType;

typedef struct _FlutterEngine* FlutterEngine;
typedef struct _FlutterTaskRunner* FlutterTaskRunner;
typedef struct _FlutterPlatformMessageResponseHandle FlutterPlatformMessageResponseHandle;
typedef struct _FlutterEngineAOTData* FlutterEngineAOTData;

typedef struct {
  double scaleX;
  double skewX;
  double transX;
  double skewY;
  double scaleY;
  double transY;
  double pers0;
  double pers1;
  double pers2;
} FlutterTransformation;

typedef void (*VoidCallback)(void* /* user data */);
typedef bool (*BoolCallback)(void* /* user data */);
typedef FlutterTransformation (*TransformationCallback)(void* /* user data */);
typedef uint32_t (*UIntCallback)(void* /* user data */);
typedef void* (*ProcResolver)(void* /* user data */, const char* /* name */);

typedef struct {
  uint32_t target;
  uint32_t name;
  uint32_t format;
  void* user_data;
  VoidCallback destruction_callback;
  size_t width;
  size_t height;
} FlutterOpenGLTexture;

typedef bool (*TextureFrameCallback)(void* /* user data */, int64_t /* texture identifier */, size_t /* width */,
                                     size_t /* height */, FlutterOpenGLTexture* /* texture out */);

typedef struct {
  double width;
  double height;
} FlutterSize;

typedef struct {
  size_t struct_size;
  FlutterSize size;
} FlutterFrameInfo;

typedef uint32_t (*UIntFrameInfoCallback)(void* /* user data */, const FlutterFrameInfo* /* frame info */);

typedef struct {
  size_t struct_size;
  uint32_t fbo_id;
} FlutterPresentInfo;

typedef bool (*BoolPresentInfoCallback)(void* /* user data */, const FlutterPresentInfo* /* present info */);

typedef struct {
  size_t struct_size;
  BoolCallback make_current;
  BoolCallback clear_current;
  BoolCallback present;
  UIntCallback fbo_callback;
  BoolCallback make_resource_current;
  bool fbo_reset_after_present;
  TransformationCallback surface_transformation;
  ProcResolver gl_proc_resolver;
  TextureFrameCallback gl_external_texture_frame_callback;
  UIntFrameInfoCallback fbo_with_frame_info_callback;
  BoolPresentInfoCallback present_with_info;
} FlutterOpenGLRendererConfig;

typedef bool (*SoftwareSurfacePresentCallback)(void* /* user data */, const void* /* allocation */,
                                               size_t /* row bytes */, size_t /* height */);

typedef struct {
  size_t struct_size;
  SoftwareSurfacePresentCallback surface_present_callback;
} FlutterSoftwareRendererConfig;

typedef struct {
  FlutterRendererType type;
  union {
    FlutterOpenGLRendererConfig open_gl;
    FlutterSoftwareRendererConfig software;
  };
} FlutterRendererConfig;

typedef struct {
  size_t struct_size;
  size_t width;
  size_t height;
  double pixel_ratio;
  size_t left;
  size_t top;
  double physical_view_inset_top;
  double physical_view_inset_right;
  double physical_view_inset_bottom;
  double physical_view_inset_left;
} FlutterWindowMetricsEvent;

typedef enum {
  kCancel,
  kUp,
  kDown,
  kMove,
  kAdd,
  kRemove,
  kHover,
  kPanZoomStart,
  kPanZoomUpdate,
  kPanZoomEnd,
} FlutterPointerPhase;

typedef enum {
  kFlutterPointerDeviceKindMouse = 1,
  kFlutterPointerDeviceKindTouch,
  kFlutterPointerDeviceKindStylus,
  kFlutterPointerDeviceKindTrackpad,
} FlutterPointerDeviceKind;

typedef enum {
  kFlutterPointerSignalKindNone,
  kFlutterPointerSignalKindScroll,
  kFlutterPointerSignalKindScrollInertiaCancel,
  kFlutterPointerSignalKindScale,
} FlutterPointerSignalKind;

typedef struct {
  size_t struct_size;
  FlutterPointerPhase phase;
  size_t timestamp;
  double x;
  double y;
  int32_t device;
  FlutterPointerSignalKind signal_kind;
  double scroll_delta_x;
  double scroll_delta_y;
  FlutterPointerDeviceKind device_kind;
  int64_t buttons;
  double pan_x;
  double pan_y;
  double scale;
  double rotation;
} FlutterPointerEvent;

typedef struct {
  size_t struct_size;
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  const FlutterPlatformMessageResponseHandle* response_handle;
} FlutterPlatformMessage;

typedef enum {
  kFlutterKeyEventTypeUp = 1,
  kFlutterKeyEventTypeDown,
  kFlutterKeyEventTypeRepeat,
} FlutterKeyEventType;

typedef enum {
  kFlutterKeyEventDeviceTypeKeyboard = 1,
} FlutterKeyEventDeviceType;

typedef struct {
  size_t struct_size;
  double timestamp;  // microseconds, on the clock of FlutterEngineGetCurrentTime
  FlutterKeyEventType type;
  uint64_t physical;
  uint64_t logical;
  const char* character;  // UTF-8, or null
  bool synthesized;
  FlutterKeyEventDeviceType device_type;
} FlutterKeyEvent;

typedef void (*FlutterKeyEventCallback)(bool /* handled */, void* /* user data */);

typedef void (*FlutterPlatformMessageCallback)(const FlutterPlatformMessage* /* message */, void* /* user data */);

typedef void (*FlutterDataCallback)(const uint8_t* /* data */, size_t /* size */, void* /* user data */);

typedef struct {
  FlutterTaskRunner runner;
  uint64_t task;
} FlutterTask;

typedef void (*FlutterTaskRunnerPostTaskCallback)(FlutterTask /* task */, uint64_t /* target time nanos */,
                                                  void* /* user data */);

typedef struct {
  size_t struct_size;
  void* user_data;
  BoolCallback runs_task_on_current_thread_callback;
  FlutterTaskRunnerPostTaskCallback post_task_callback;
  size_t identifier;
} FlutterTaskRunnerDescription;

typedef void (*FlutterThreadPrioritySetter)(int /* priority */);

typedef struct {
  size_t struct_size;
  const FlutterTaskRunnerDescription* platform_task_runner;
  const FlutterTaskRunnerDescription* render_task_runner;
  FlutterThreadPrioritySetter thread_priority_setter;
} FlutterCustomTaskRunners;

typedef struct {
  size_t struct_size;
  const char* language_code;
  const char* country_code;
  const char* script_code;
  const char* variant_code;
} FlutterLocale;

typedef enum {
  kFlutterEngineAOTDataSourceTypeElfPath,
} FlutterEngineAOTDataSourceType;

typedef struct {
  FlutterEngineAOTDataSourceType type;
  union {
    const char* elf_path;
  };
} FlutterEngineAOTDataSource;

// Records the shell passes only as null pointers; their contents never matter here.
typedef struct _FlutterSemanticsNode FlutterSemanticsNode;
typedef struct _FlutterSemanticsCustomAction FlutterSemanticsCustomAction;
typedef struct _FlutterCompositor FlutterCompositor;

typedef void (*FlutterUpdateSemanticsNodeCallback)(const FlutterSemanticsNode* /* node */, void* /* user data */);
typedef void (*FlutterUpdateSemanticsCustomActionCallback)(const FlutterSemanticsCustomAction* /* action */,
                                                           void* /* user data */);
typedef void (*FlutterVsyncCallback)(void* /* user data */, intptr_t /* baton */);
typedef const FlutterLocale* (*FlutterComputePlatformResolvedLocaleCallback)(
    const FlutterLocale** /* supported locales */, size_t /* count */);
typedef void (*FlutterLogMessageCallback)(const char* /* tag */, const char* /* message */, void* /* user data */);
typedef void (*OnPreEngineRestartCallback)(void* /* user data */);

typedef struct {
  size_t struct_size;
  const char* assets_path;
  const char* main_path__unused__;
  const char* packages_path__unused__;
  const char* icu_data_path;
  int command_line_argc;
  const char* const* command_line_argv;
  FlutterPlatformMessageCallback platform_message_callback;
  const uint8_t* vm_snapshot_data;
  size_t vm_snapshot_data_size;
  const uint8_t* vm_snapshot_instructions;
  size_t vm_snapshot_instructions_size;
  const uint8_t* isolate_snapshot_data;
  size_t isolate_snapshot_data_size;
  const uint8_t* isolate_snapshot_instructions;
  size_t isolate_snapshot_instructions_size;
  VoidCallback root_isolate_create_callback;
  FlutterUpdateSemanticsNodeCallback update_semantics_node_callback;
  FlutterUpdateSemanticsCustomActionCallback update_semantics_custom_action_callback;
  const char* persistent_cache_path;
  bool is_persistent_cache_read_only;
  FlutterVsyncCallback vsync_callback;
  const char* custom_dart_entrypoint;
  const FlutterCustomTaskRunners* custom_task_runners;
  bool shutdown_dart_vm_when_done;
  FlutterCompositor* compositor;
  int64_t dart_old_gen_heap_size;
  FlutterEngineAOTData aot_data;
  FlutterComputePlatformResolvedLocaleCallback compute_platform_resolved_locale_callback;
  int dart_entrypoint_argc;
  const char* const* dart_entrypoint_argv;
  FlutterLogMessageCallback log_message_callback;
  const char* log_tag;
  OnPreEngineRestartCallback on_pre_engine_restart_callback;
} FlutterProjectArgs;

typedef enum {
  kFlutterEngineDisplaysUpdateTypeStartup,
  kFlutterEngineDisplaysUpdateTypeCount,
} FlutterEngineDisplaysUpdateType;

typedef uint64_t FlutterEngineDisplayId;

typedef struct {
  size_t struct_size;
  FlutterEngineDisplayId display_id;
  bool single_display;
  double refresh_rate;  // 0 when unknown
  size_t width;
  size_t height;
  double device_pixel_ratio;
} FlutterEngineDisplay;

FlutterEngineResult FlutterEngineCreateAOTData(const FlutterEngineAOTDataSource* source,
                                               FlutterEngineAOTData* data_out);
FlutterEngineResult FlutterEngineCollectAOTData(FlutterEngineAOTData data);
FlutterEngineResult FlutterEngineRun(size_t version, const FlutterRendererConfig* config,
                                     const FlutterProjectArgs* args, void* user_data, FlutterEngine* engine_out);
FlutterEngineResult FlutterEngineShutdown(FlutterEngine engine);
FlutterEngineResult FlutterEngineSendWindowMetricsEvent(FlutterEngine engine, const FlutterWindowMetricsEvent* event);
FlutterEngineResult FlutterEngineSendPointerEvent(FlutterEngine engine, const FlutterPointerEvent* events,
                                                  size_t events_count);
FlutterEngineResult FlutterEngineSendPlatformMessage(FlutterEngine engine, const FlutterPlatformMessage* message);
FlutterEngineResult FlutterEngineSendKeyEvent(FlutterEngine engine, const FlutterKeyEvent* event,
                                              FlutterKeyEventCallback callback, void* user_data);
FlutterEngineResult FlutterPlatformMessageCreateResponseHandle(FlutterEngine engine, FlutterDataCallback data_callback,
                                                               void* user_data,
                                                               FlutterPlatformMessageResponseHandle** response_out);
FlutterEngineResult FlutterPlatformMessageReleaseResponseHandle(FlutterEngine engine,
                                                                FlutterPlatformMessageResponseHandle* response);
FlutterEngineResult FlutterEngineSendPlatformMessageResponse(FlutterEngine engine,
                                                             const FlutterPlatformMessageResponseHandle* handle,
                                                             const uint8_t* data, size_t data_length);
FlutterEngineResult FlutterEngineRegisterExternalTexture(FlutterEngine engine, int64_t texture_identifier);
FlutterEngineResult FlutterEngineUnregisterExternalTexture(FlutterEngine engine, int64_t texture_identifier);
FlutterEngineResult FlutterEngineMarkExternalTextureFrameAvailable(FlutterEngine engine, int64_t texture_identifier);
uint64_t FlutterEngineGetCurrentTime(void);
FlutterEngineResult FlutterEngineOnVsync(FlutterEngine engine, intptr_t baton, uint64_t frame_start_time_nanos,
                                         uint64_t frame_target_time_nanos);
FlutterEngineResult FlutterEngineNotifyDisplayUpdate(FlutterEngine engine, FlutterEngineDisplaysUpdateType update_type,
                                                     const FlutterEngineDisplay* displays, size_t display_count);
FlutterEngineResult FlutterEngineRunTask(FlutterEngine engine, const FlutterTask* task);
FlutterEngineResult FlutterEngineUpdateLocales(FlutterEngine engine, const FlutterLocale** locales,
                                               size_t locales_count);
bool FlutterEngineRunsAOTCompiledDartCode(void);

}  // extern "C"

namespace tarnwick::embedder {

// The sizes the engine checks against `struct_size`.
inline constexpr size_t kOpenGLRendererConfigSize = 96;
inline constexpr size_t kProjectArgsSize = 272;
inline constexpr size_t kTaskRunnerDescriptionSize = 40;
inline constexpr size_t kCustomTaskRunnersSize = 32;
inline constexpr size_t kWindowMetricsEventSize = 80;
inline constexpr size_t kPointerEventSize = 112;
inline constexpr size_t kPlatformMessageSize = 40;
inline constexpr size_t kLocaleSize = 40;
inline constexpr size_t kKeyEventSize = 56;
inline constexpr size_t kEngineDisplaySize = 56;

static_assert(sizeof(FlutterOpenGLRendererConfig) == kOpenGLRendererConfigSize);
static_assert(sizeof(FlutterProjectArgs) == kProjectArgsSize);
static_assert(sizeof(FlutterTaskRunnerDescription) == kTaskRunnerDescriptionSize);
static_assert(sizeof(FlutterCustomTaskRunners) == kCustomTaskRunnersSize);
static_assert(sizeof(FlutterWindowMetricsEvent) == kWindowMetricsEventSize);
static_assert(sizeof(FlutterPointerEvent) == kPointerEventSize);
static_assert(sizeof(FlutterPlatformMessage) == kPlatformMessageSize);
static_assert(sizeof(FlutterLocale) == kLocaleSize);
static_assert(sizeof(FlutterKeyEvent) == kKeyEventSize);
static_assert(sizeof(FlutterKeyEventType) == 4 && sizeof(FlutterKeyEventDeviceType) == 4);
static_assert(offsetof(FlutterKeyEvent, timestamp) == 8 && offsetof(FlutterKeyEvent, type) == 16 &&
              offsetof(FlutterKeyEvent, physical) == 24 && offsetof(FlutterKeyEvent, logical) == 32 &&
              offsetof(FlutterKeyEvent, character) == 40 && offsetof(FlutterKeyEvent, synthesized) == 48 &&
              offsetof(FlutterKeyEvent, device_type) == 52);
static_assert(sizeof(FlutterTask) == 16);
static_assert(offsetof(FlutterProjectArgs, vsync_callback) == 168);
static_assert(sizeof(FlutterEngineDisplay) == kEngineDisplaySize);
static_assert(offsetof(FlutterEngineDisplay, display_id) == 8 && offsetof(FlutterEngineDisplay, single_display) == 16 &&
              offsetof(FlutterEngineDisplay, refresh_rate) == 24 && offsetof(FlutterEngineDisplay, width) == 32 &&
              offsetof(FlutterEngineDisplay, height) == 40 && offsetof(FlutterEngineDisplay, device_pixel_ratio) == 48);
static_assert(sizeof(FlutterOpenGLTexture) == 48);

}  // namespace tarnwick::embedder
