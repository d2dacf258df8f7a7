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

// runFlutter passes this as the first argument of FlutterEngineRun, which compares it with the
// version the library was built for. It belongs to the declarations below: change the two
// together.
#define TARNWICK_ENGINE_API_VERSION 1

// Success is the zero value, so a result used directly as a condition is true on failure. Compare
// with kSuccess instead.
typedef enum {
  kSuccess = 0,
  kInvalidLibraryVersion,
  kInvalidArguments,
  kInternalInconsistency,
} FlutterEngineResult;

// Selects which member of the union in FlutterRendererConfig is read. kOpenGL is 0, so a zeroed
// config already names it; no union member is declared for kMetal or kVulkan.
typedef enum {
  kOpenGL,
  kSoftware,
  kMetal,
  kVulkan,
} FlutterRendererType;

// An opaque pointer to the library's engine. The shell's own record is also called FlutterEngine,
// inside tarnwick::embedder, which is why code in that namespace writes ::FlutterEngine for this
// one.
typedef struct _FlutterEngine* FlutterEngine;
typedef struct _FlutterTaskRunner* FlutterTaskRunner;
// Unlike its neighbours this names the struct and not a pointer to it, so uses carry their own
// asterisk.
typedef struct _FlutterPlatformMessageResponseHandle FlutterPlatformMessageResponseHandle;
typedef struct _FlutterEngineAOTData* FlutterEngineAOTData;

// A 3 by 3 matrix stored row by row: x' = scaleX*x + skewX*y + transX before the division by the
// perspective row. With scaleX 2, skewX 0 and transX 10, x = 5 lands on 20. Nine doubles make 72
// bytes, which matters where it is embedded in FlutterSemanticsNode2.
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

// In these renderer callbacks the user data comes first; in the message, task and log callbacks
// further down it comes last. A proxy must follow the order of its own type.
typedef void (*VoidCallback)(void* /* user data */);
typedef bool (*BoolCallback)(void* /* user data */);
typedef FlutterTransformation (*TransformationCallback)(void* /* user data */);
typedef uint32_t (*UIntCallback)(void* /* user data */);
typedef void* (*ProcResolver)(void* /* user data */, const char* /* name */);

// The engine passes this for the shell to fill in. It has no struct_size, so its layout cannot be
// negotiated at run time: three 4-byte numbers, a 4-byte gap, then user_data at offset 16, 48
// bytes in all.
typedef struct {
  uint32_t target;
  uint32_t name;
  uint32_t format;
  void* user_data;
  // Called with user_data, not with the engine's user data; releaseTexture relies on that to find
  // its cell.
  VoidCallback destruction_callback;
  size_t width;
  size_t height;
} FlutterOpenGLTexture;

// Width and height are the size the engine asks for; the size actually supplied goes into the
// record. Returning false means no frame was given.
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

// The frame-info and present-info variants are declared for their pointer slots in the renderer
// config, which runFlutter leaves null.
typedef uint32_t (*UIntFrameInfoCallback)(void* /* user data */, const FlutterFrameInfo* /* frame info */);

typedef struct {
  size_t struct_size;
  uint32_t fbo_id;
} FlutterPresentInfo;

typedef bool (*BoolPresentInfoCallback)(void* /* user data */, const FlutterPresentInfo* /* present info */);

// Every member but struct_size and one bool is a pointer, so the record is twelve 8-byte slots, 96
// bytes.
typedef struct {
  size_t struct_size;
  BoolCallback make_current;
  BoolCallback clear_current;
  BoolCallback present;
  UIntCallback fbo_callback;
  BoolCallback make_resource_current;
  // One byte at offset 48, followed by seven bytes of padding that bring surface_transformation to
  // offset 56.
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

// Has no struct_size of its own; the chosen union member carries it. The union starts at offset 8,
// after the 4-byte type and a 4-byte gap, and is as large as its biggest member, the OpenGL one.
typedef struct {
  FlutterRendererType type;
  union {
    FlutterOpenGLRendererConfig open_gl;
    FlutterSoftwareRendererConfig software;
  };
} FlutterRendererConfig;

// Ten 8-byte members without gaps, hence 80 bytes. The size and position are whole numbers, while
// the ratio and the four insets are doubles.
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

// Values follow from position, starting at 0: kDown is 2 and kPanZoomEnd is 9. Inserting or
// reordering a name would silently send the engine a different phase.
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

// Starts at 1, so a zeroed event names no device kind and the field has to be set.
typedef enum {
  kFlutterPointerDeviceKindMouse = 1,
  kFlutterPointerDeviceKindTouch,
  kFlutterPointerDeviceKindStylus,
  kFlutterPointerDeviceKindTrackpad,
} FlutterPointerDeviceKind;

// Starts at 0, so a zeroed event means no signal.
typedef enum {
  kFlutterPointerSignalKindNone,
  kFlutterPointerSignalKindScroll,
  kFlutterPointerSignalKindScrollInertiaCancel,
  kFlutterPointerSignalKindScale,
} FlutterPointerSignalKind;

// Several of these can be sent as one array. The 4-byte members shape the layout: phase at 8 has a
// gap after it, device and signal_kind share the slot at 40, and device_kind at 64 has a gap
// again, so buttons sits at 72 and the whole takes 112 bytes.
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

// Used in both directions. The channel is a zero-terminated string, while the payload is counted
// by message_size and may hold zero bytes. A null response_handle says that no answer is expected.
typedef struct {
  size_t struct_size;
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  const FlutterPlatformMessageResponseHandle* response_handle;
} FlutterPlatformMessage;

// Starts at 1 like the device types below, so a zeroed key event has neither a valid type nor a
// valid device.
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
  // A double in microseconds, while the clock function returns whole nanoseconds: a reading of
  // 5000000 is 5000.0 here.
  double timestamp;  // microseconds, on the clock of FlutterEngineGetCurrentTime
  FlutterKeyEventType type;
  uint64_t physical;
  uint64_t logical;
  const char* character;  // UTF-8, or null
  // One byte at offset 48; three bytes of padding put device_type at 52 and end the record at 56.
  bool synthesized;
  FlutterKeyEventDeviceType device_type;
} FlutterKeyEvent;

// Carries the user data given with the event it answers, which is how proxy_key_event_callback
// tells several outstanding events apart.
typedef void (*FlutterKeyEventCallback)(bool /* handled */, void* /* user data */);

typedef void (*FlutterPlatformMessageCallback)(const FlutterPlatformMessage* /* message */, void* /* user data */);

// Receives the answer to a message the shell sent. The bytes are the engine's, so a receiver that
// keeps them has to copy, as proxy_desktop_binary_reply does.
typedef void (*FlutterDataCallback)(const uint8_t* /* data */, size_t /* size */, void* /* user data */);

// A ticket for work inside the engine, passed by value when posted. The shell stores both fields
// unchanged and gives them back by pointer to FlutterEngineRunTask.
typedef struct {
  FlutterTaskRunner runner;
  uint64_t task;
} FlutterTask;

// The target time is an absolute point on the clock of FlutterEngineGetCurrentTime, not a delay.
// With the clock at 1000000 and a target of 3000000, the task is due in 2 milliseconds.
typedef void (*FlutterTaskRunnerPostTaskCallback)(FlutterTask /* task */, uint64_t /* target time nanos */,
                                                  void* /* user data */);

// The user_data member belongs to this runner alone and is what its two callbacks receive.
typedef struct {
  size_t struct_size;
  void* user_data;
  BoolCallback runs_task_on_current_thread_callback;
  FlutterTaskRunnerPostTaskCallback post_task_callback;
  // Tells runners apart; descriptions that name the same runner must carry the same number.
  size_t identifier;
} FlutterTaskRunnerDescription;

typedef void (*FlutterThreadPrioritySetter)(int /* priority */);

// Holds pointers to the descriptions and not the descriptions themselves, so these must stay alive
// through FlutterEngineRun.
typedef struct {
  size_t struct_size;
  const FlutterTaskRunnerDescription* platform_task_runner;
  const FlutterTaskRunnerDescription* render_task_runner;
  FlutterThreadPrioritySetter thread_priority_setter;
} FlutterCustomTaskRunners;

// Five pointer-sized members, 40 bytes; the strings stay the caller's. FlutterEngineUpdateLocales
// takes an array of pointers to these records, not an array of records.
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

// The type says which union member is valid, and an ELF path is the one kind declared. The record
// keeps just the pointer to the path.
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
typedef struct _FlutterSemanticsUpdate FlutterSemanticsUpdate;
typedef struct _FlutterStringAttribute FlutterStringAttribute;

// Semantics actions, one bit each.
typedef enum {
  // Bits combine with | and are tested with &: an actions value of 17 is 16 + 1 and offers scroll
  // up and tap.
  kFlutterSemanticsActionTap = 1 << 0,
  kFlutterSemanticsActionLongPress = 1 << 1,
  kFlutterSemanticsActionScrollLeft = 1 << 2,
  kFlutterSemanticsActionScrollRight = 1 << 3,
  kFlutterSemanticsActionScrollUp = 1 << 4,
  kFlutterSemanticsActionScrollDown = 1 << 5,
  kFlutterSemanticsActionIncrease = 1 << 6,
  kFlutterSemanticsActionDecrease = 1 << 7,
  kFlutterSemanticsActionShowOnScreen = 1 << 8,
  kFlutterSemanticsActionMoveCursorForwardByCharacter = 1 << 9,
  kFlutterSemanticsActionMoveCursorBackwardByCharacter = 1 << 10,
  kFlutterSemanticsActionSetSelection = 1 << 11,
  kFlutterSemanticsActionCopy = 1 << 12,
  kFlutterSemanticsActionCut = 1 << 13,
  kFlutterSemanticsActionPaste = 1 << 14,
  kFlutterSemanticsActionDidGainAccessibilityFocus = 1 << 15,
  kFlutterSemanticsActionDidLoseAccessibilityFocus = 1 << 16,
  kFlutterSemanticsActionCustomAction = 1 << 17,
  kFlutterSemanticsActionDismiss = 1 << 18,
  kFlutterSemanticsActionMoveCursorForwardByWord = 1 << 19,
  kFlutterSemanticsActionMoveCursorBackwardByWord = 1 << 20,
  kFlutterSemanticsActionSetText = 1 << 21,
  kFlutterSemanticsActionFocus = 1 << 22,
  kFlutterSemanticsActionScrollToOffset = 1 << 23,
  kFlutterSemanticsActionExpand = 1 << 24,
  // The highest bit in use is 25, so every combination fits the 4-byte enum that the asserts below
  // require.
  kFlutterSemanticsActionCollapse = 1 << 25,
} FlutterSemanticsAction;

// The flag bits of engines that predate FlutterSemanticsFlags.
typedef enum {
  // Some states take two bits, one for having the state and one for its value: 0 is not checkable,
  // 1 is checkable but unchecked, and 3 is checked. Reading the second bit alone cannot tell the
  // first two apart.
  kFlutterSemanticsFlagHasCheckedState = 1 << 0,
  kFlutterSemanticsFlagIsChecked = 1 << 1,
  kFlutterSemanticsFlagIsSelected = 1 << 2,
  kFlutterSemanticsFlagIsButton = 1 << 3,
  kFlutterSemanticsFlagIsTextField = 1 << 4,
  kFlutterSemanticsFlagIsFocused = 1 << 5,
  kFlutterSemanticsFlagHasEnabledState = 1 << 6,
  kFlutterSemanticsFlagIsEnabled = 1 << 7,
  kFlutterSemanticsFlagIsInMutuallyExclusiveGroup = 1 << 8,
  kFlutterSemanticsFlagIsHeader = 1 << 9,
  kFlutterSemanticsFlagIsObscured = 1 << 10,
  kFlutterSemanticsFlagScopesRoute = 1 << 11,
  kFlutterSemanticsFlagNamesRoute = 1 << 12,
  kFlutterSemanticsFlagIsHidden = 1 << 13,
  kFlutterSemanticsFlagIsImage = 1 << 14,
  kFlutterSemanticsFlagIsLiveRegion = 1 << 15,
  kFlutterSemanticsFlagHasToggledState = 1 << 16,
  kFlutterSemanticsFlagIsToggled = 1 << 17,
  kFlutterSemanticsFlagHasImplicitScrolling = 1 << 18,
  kFlutterSemanticsFlagIsMultiline = 1 << 19,
  kFlutterSemanticsFlagIsReadOnly = 1 << 20,
  kFlutterSemanticsFlagIsFocusable = 1 << 21,
  kFlutterSemanticsFlagIsLink = 1 << 22,
  kFlutterSemanticsFlagIsSlider = 1 << 23,
  kFlutterSemanticsFlagIsKeyboardKey = 1 << 24,
  kFlutterSemanticsFlagIsCheckStateMixed = 1 << 25,
  kFlutterSemanticsFlagHasExpandedState = 1 << 26,
  kFlutterSemanticsFlagIsExpanded = 1 << 27,
  kFlutterSemanticsFlagHasSelectedState = 1 << 28,
  kFlutterSemanticsFlagHasRequiredState = 1 << 29,
  // Bit 30 is the last that a shift of a signed 32-bit 1 can reach without touching the sign bit.
  kFlutterSemanticsFlagIsRequired = 1 << 30,
} FlutterSemanticsFlag;

// Not a boolean: false is 2, so a plain truth test would take kFlutterTristateFalse for true.
// Compare with the named values; 0 means the node does not have the state at all.
typedef enum {
  kFlutterTristateNone = 0,
  kFlutterTristateTrue = 1,
  kFlutterTristateFalse = 2,
} FlutterTristate;

// The first three values match FlutterTristate, with 3 added for a partly checked box.
typedef enum {
  kFlutterCheckStateNone = 0,
  kFlutterCheckStateTrue = 1,
  kFlutterCheckStateFalse = 2,
  kFlutterCheckStateMixed = 3,
} FlutterCheckState;

typedef enum {
  kFlutterTextDirectionUnknown = 0,
  kFlutterTextDirectionRTL = 1,
  kFlutterTextDirectionLTR = 2,
} FlutterTextDirection;

// Holds four edges, not a position and a size: left 10 and right 50 give a width of 40.
typedef struct {
  double left;
  double top;
  double right;
  double bottom;
} FlutterRect;

// Replaces the bit mask with one member per flag. Seven 4-byte states fill offsets 8 to 35 and
// seventeen one-byte bools fill 36 to 52; three bytes of padding round the record up to 56.
typedef struct {
  size_t struct_size;
  FlutterCheckState is_checked;
  FlutterTristate is_selected;
  FlutterTristate is_enabled;
  FlutterTristate is_toggled;
  FlutterTristate is_expanded;
  FlutterTristate is_required;
  FlutterTristate is_focused;
  bool is_button;
  bool is_text_field;
  bool is_in_mutually_exclusive_group;
  bool is_header;
  bool is_obscured;
  bool scopes_route;
  bool names_route;
  bool is_hidden;
  bool is_image;
  bool is_live_region;
  bool has_implicit_scrolling;
  bool is_multiline;
  bool is_read_only;
  bool is_link;
  bool is_slider;
  bool is_keyboard_key;
  bool is_accessibility_focus_blocked;
} FlutterSemanticsFlags;

// One node of the semantics tree as the engine reports it. Strings and arrays are pointers into
// the engine's memory, so whatever must outlive the callback has to be copied out.
typedef struct {
  size_t struct_size;
  int32_t id;
  // Superseded by flags2, yet it has to stay: its four bytes at offset 12 keep actions at 16.
  FlutterSemanticsFlag flags__deprecated__;
  FlutterSemanticsAction actions;
  int32_t text_selection_base;
  int32_t text_selection_extent;
  int32_t scroll_child_count;
  // Ends at offset 36; the next member is a double, so four bytes of padding follow and
  // scroll_position starts at 40.
  int32_t scroll_index;
  double scroll_position;
  double scroll_extent_max;
  double scroll_extent_min;
  double elevation;
  double thickness;
  const char* label;
  const char* hint;
  const char* value;
  const char* increased_value;
  const char* decreased_value;
  FlutterTextDirection text_direction;
  FlutterRect rect;
  FlutterTransformation transform;
  // Counts both child arrays below. They list the same children in two orders, so one count bounds
  // either loop.
  size_t child_count;
  const int32_t* children_in_traversal_order;
  const int32_t* children_in_hit_test_order;
  // Bounds the array of ids that follows; each id refers to a FlutterSemanticsCustomAction2 with
  // the same id.
  size_t custom_accessibility_actions_count;
  const int32_t* custom_accessibility_actions;
  int64_t platform_view_id;
  const char* tooltip;
  // Five pairs of count and array start here and fill offsets 288 to 367. The attribute type is
  // left incomplete, so the pairs serve only to place the members after them.
  size_t label_attribute_count;
  const FlutterStringAttribute** label_attributes;
  size_t hint_attribute_count;
  const FlutterStringAttribute** hint_attributes;
  size_t value_attribute_count;
  const FlutterStringAttribute** value_attributes;
  size_t increased_value_attribute_count;
  const FlutterStringAttribute** increased_value_attributes;
  size_t decreased_value_attribute_count;
  const FlutterStringAttribute** decreased_value_attributes;
  // A pointer to a record with its own struct_size, so the flags can grow without moving
  // heading_level or identifier.
  const FlutterSemanticsFlags* flags2;
  int32_t heading_level;
  const char* identifier;
} FlutterSemanticsNode2;

// Nodes refer to these by id. The two 4-byte members share one slot, which puts label at 16.
typedef struct {
  size_t struct_size;
  int32_t id;
  FlutterSemanticsAction override_action;
  const char* label;
  const char* hint;
} FlutterSemanticsCustomAction2;

typedef struct {
  size_t struct_size;
  size_t node_count;
  // An array of pointers, not of records: stepping through it does not depend on the node size
  // this header was built with, and each node's struct_size can be checked on its own.
  FlutterSemanticsNode2** nodes;
  size_t custom_action_count;
  FlutterSemanticsCustomAction2** custom_actions;
  int64_t view_id;
} FlutterSemanticsUpdate2;

// Names the view as well as the node, which the deprecated dispatch function cannot do. The data
// bytes are the action's argument, counted by data_length.
typedef struct {
  size_t struct_size;
  int64_t view_id;
  uint64_t node_id;
  FlutterSemanticsAction action;
  const uint8_t* data;
  size_t data_length;
} FlutterSendSemanticsActionInfo;

typedef void (*FlutterUpdateSemanticsCallback)(const FlutterSemanticsUpdate* /* update */, void* /* user data */);
typedef void (*FlutterUpdateSemanticsCallback2)(const FlutterSemanticsUpdate2* /* update */, void* /* user data */);

typedef void (*FlutterUpdateSemanticsNodeCallback)(const FlutterSemanticsNode* /* node */, void* /* user data */);
typedef void (*FlutterUpdateSemanticsCustomActionCallback)(const FlutterSemanticsCustomAction* /* action */,
                                                           void* /* user data */);
// The baton identifies one request for a frame and goes back unchanged through
// FlutterEngineOnVsync.
typedef void (*FlutterVsyncCallback)(void* /* user data */, intptr_t /* baton */);
typedef const FlutterLocale* (*FlutterComputePlatformResolvedLocaleCallback)(
    const FlutterLocale** /* supported locales */, size_t /* count */);
typedef void (*FlutterLogMessageCallback)(const char* /* tag */, const char* /* message */, void* /* user data */);
typedef void (*OnPreEngineRestartCallback)(void* /* user data */);

// Filled in two steps: runFlutter sets the message, semantics, log and restart callbacks and the
// task runners, while struct_size, the paths, the arguments and the AOT data are up to its caller.
// Zero the record first, so that members nobody sets are null.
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
  // runFlutter does not write this member, so the caller's choice stands.
  FlutterVsyncCallback vsync_callback;
  const char* custom_dart_entrypoint;
  // Set only while runFlutter is running, then null again, so it must not be read from args
  // afterwards.
  const FlutterCustomTaskRunners* custom_task_runners;
  bool shutdown_dart_vm_when_done;
  FlutterCompositor* compositor;
  int64_t dart_old_gen_heap_size;
  // The handle made by FlutterEngineCreateAOTData; it must stay valid for as long as an engine
  // uses it.
  FlutterEngineAOTData aot_data;
  FlutterComputePlatformResolvedLocaleCallback compute_platform_resolved_locale_callback;
  int dart_entrypoint_argc;
  const char* const* dart_entrypoint_argv;
  FlutterLogMessageCallback log_message_callback;
  const char* log_tag;
  OnPreEngineRestartCallback on_pre_engine_restart_callback;
  // Deprecated: the shell gives update_semantics_callback2 and leaves this null.
  FlutterUpdateSemanticsCallback update_semantics_callback;
  // The last declared member. It ends at 288, the size given as struct_size, and a newer engine
  // takes anything beyond that as not supplied.
  FlutterUpdateSemanticsCallback2 update_semantics_callback2;
} FlutterProjectArgs;

typedef enum {
  kFlutterEngineDisplaysUpdateTypeStartup,
  // Not a kind of update but the number of kinds before it, here 1.
  kFlutterEngineDisplaysUpdateTypeCount,
} FlutterEngineDisplaysUpdateType;

typedef uint64_t FlutterEngineDisplayId;

// The bool at 16 is followed by seven bytes of padding, so refresh_rate sits at 24.
typedef struct {
  size_t struct_size;
  FlutterEngineDisplayId display_id;
  bool single_display;
  double refresh_rate;  // 0 when unknown
  size_t width;
  size_t height;
  double device_pixel_ratio;
} FlutterEngineDisplay;

// Success writes a handle to data_out, which is later given back with FlutterEngineCollectAOTData.
FlutterEngineResult FlutterEngineCreateAOTData(const FlutterEngineAOTDataSource* source,
                                               FlutterEngineAOTData* data_out);
// Call it only after every engine that ran with this data has been shut down, since the running
// code lives in it.
FlutterEngineResult FlutterEngineCollectAOTData(FlutterEngineAOTData data);
// Takes user_data once for all callbacks of the config and the arguments; the runners carry their
// own. Callbacks can arrive before it returns, so the cell behind user_data must be ready
// beforehand.
FlutterEngineResult FlutterEngineRun(size_t version, const FlutterRendererConfig* config,
                                     const FlutterProjectArgs* args, void* user_data, FlutterEngine* engine_out);
FlutterEngineResult FlutterEngineShutdown(FlutterEngine engine);
FlutterEngineResult FlutterEngineSendWindowMetricsEvent(FlutterEngine engine, const FlutterWindowMetricsEvent* event);
// events points to the first record of a contiguous array, and events_count is a number of
// records, not of bytes.
FlutterEngineResult FlutterEngineSendPointerEvent(FlutterEngine engine, const FlutterPointerEvent* events,
                                                  size_t events_count);
FlutterEngineResult FlutterEngineSendPlatformMessage(FlutterEngine engine, const FlutterPlatformMessage* message);
// The callback and user_data belong to this one event, apart from the user data of the engine.
FlutterEngineResult FlutterEngineSendKeyEvent(FlutterEngine engine, const FlutterKeyEvent* event,
                                              FlutterKeyEventCallback callback, void* user_data);
// The handle written to response_out goes into the response_handle of an outgoing message, and
// data_callback gets the answer. It has to be released afterwards.
FlutterEngineResult FlutterPlatformMessageCreateResponseHandle(FlutterEngine engine, FlutterDataCallback data_callback,
                                                               void* user_data,
                                                               FlutterPlatformMessageResponseHandle** response_out);
// For handles the shell created itself. Handles that arrive with the engine's messages are settled
// by sending a response.
FlutterEngineResult FlutterPlatformMessageReleaseResponseHandle(FlutterEngine engine,
                                                                FlutterPlatformMessageResponseHandle* response);
// Each incoming handle takes one response, after which it must not be used again. A null data
// pointer with length 0 is the empty answer, which the Dart side sees as not handled.
FlutterEngineResult FlutterEngineSendPlatformMessageResponse(FlutterEngine engine,
                                                             const FlutterPlatformMessageResponseHandle* handle,
                                                             const uint8_t* data, size_t data_length);
// The shell chooses the identifier; the engine passes the same number to the texture frame
// callback.
FlutterEngineResult FlutterEngineRegisterExternalTexture(FlutterEngine engine, int64_t texture_identifier);
FlutterEngineResult FlutterEngineUnregisterExternalTexture(FlutterEngine engine, int64_t texture_identifier);
// Announces a new frame without carrying it: the engine fetches the pixels later through the
// texture frame callback.
FlutterEngineResult FlutterEngineMarkExternalTextureFrameAvailable(FlutterEngine engine, int64_t texture_identifier);
// Nanoseconds on a monotonic clock, not the time of day. Task targets and frame times must be
// taken from this clock.
uint64_t FlutterEngineGetCurrentTime(void);
// Answers one baton; both times are absolute points on the engine's clock. At 60 Hz the target
// lies about 16666667 after the start.
FlutterEngineResult FlutterEngineOnVsync(FlutterEngine engine, intptr_t baton, uint64_t frame_start_time_nanos,
                                         uint64_t frame_target_time_nanos);
FlutterEngineResult FlutterEngineNotifyDisplayUpdate(FlutterEngine engine, FlutterEngineDisplaysUpdateType update_type,
                                                     const FlutterEngineDisplay* displays, size_t display_count);
// The engine's work happens inside this call, so the rendering and platform-message proxies run
// before it returns.
FlutterEngineResult FlutterEngineRunTask(FlutterEngine engine, const FlutterTask* task);
FlutterEngineResult FlutterEngineUpdateLocales(FlutterEngine engine, const FlutterLocale** locales,
                                               size_t locales_count);
bool FlutterEngineRunsAOTCompiledDartCode(void);
FlutterEngineResult FlutterEngineUpdateSemanticsEnabled(FlutterEngine engine, bool enabled);
// Deprecated by FlutterEngineSendSemanticsAction; acts on the implicit view.
FlutterEngineResult FlutterEngineDispatchSemanticsAction(FlutterEngine engine, uint64_t node_id,
                                                         FlutterSemanticsAction action, const uint8_t* data,
                                                         size_t data_length);

// FlutterEngineSendSemanticsAction is newer than the library the shell may run
// on, so it is never referenced by name (a missing symbol would stop the
// executable from loading): it is read from the engine's table of entry points.
typedef FlutterEngineResult (*FlutterEngineSendSemanticsActionFnPtr)(FlutterEngine engine,
                                                                     const FlutterSendSemanticsActionInfo* info);
// An entry point of the table the shell never calls: only its place matters.
typedef void (*FlutterEngineUnusedFnPtr)(void);

// Set struct_size before asking for the table, as the engine uses it to tell how far it may write.
// A slot is found by position, so the order must not change and no unused name may be removed.
typedef struct {
  size_t struct_size;
  FlutterEngineUnusedFnPtr CreateAOTData;
  FlutterEngineUnusedFnPtr CollectAOTData;
  FlutterEngineUnusedFnPtr Run;
  FlutterEngineUnusedFnPtr Shutdown;
  FlutterEngineUnusedFnPtr Initialize;
  FlutterEngineUnusedFnPtr Deinitialize;
  FlutterEngineUnusedFnPtr RunInitialized;
  FlutterEngineUnusedFnPtr SendWindowMetricsEvent;
  FlutterEngineUnusedFnPtr SendPointerEvent;
  FlutterEngineUnusedFnPtr SendKeyEvent;
  FlutterEngineUnusedFnPtr SendPlatformMessage;
  FlutterEngineUnusedFnPtr PlatformMessageCreateResponseHandle;
  FlutterEngineUnusedFnPtr PlatformMessageReleaseResponseHandle;
  FlutterEngineUnusedFnPtr SendPlatformMessageResponse;
  FlutterEngineUnusedFnPtr RegisterExternalTexture;
  FlutterEngineUnusedFnPtr UnregisterExternalTexture;
  FlutterEngineUnusedFnPtr MarkExternalTextureFrameAvailable;
  FlutterEngineUnusedFnPtr UpdateSemanticsEnabled;
  FlutterEngineUnusedFnPtr UpdateAccessibilityFeatures;
  FlutterEngineUnusedFnPtr DispatchSemanticsAction;
  FlutterEngineUnusedFnPtr OnVsync;
  FlutterEngineUnusedFnPtr ReloadSystemFonts;
  FlutterEngineUnusedFnPtr TraceEventDurationBegin;
  FlutterEngineUnusedFnPtr TraceEventDurationEnd;
  FlutterEngineUnusedFnPtr TraceEventInstant;
  FlutterEngineUnusedFnPtr PostRenderThreadTask;
  FlutterEngineUnusedFnPtr GetCurrentTime;
  FlutterEngineUnusedFnPtr RunTask;
  FlutterEngineUnusedFnPtr UpdateLocales;
  FlutterEngineUnusedFnPtr RunsAOTCompiledDartCode;
  FlutterEngineUnusedFnPtr PostDartObject;
  FlutterEngineUnusedFnPtr NotifyLowMemoryWarning;
  FlutterEngineUnusedFnPtr PostCallbackOnAllNativeThreads;
  FlutterEngineUnusedFnPtr NotifyDisplayUpdate;
  FlutterEngineUnusedFnPtr ScheduleFrame;
  FlutterEngineUnusedFnPtr SetNextFrameCallback;
  FlutterEngineUnusedFnPtr AddView;
  FlutterEngineUnusedFnPtr RemoveView;
  FlutterEngineUnusedFnPtr SendViewFocusEvent;
  // Slot 40 counting struct_size as slot 0, which gives the offset 40 * 8 = 320. Test it for null
  // before calling, because an engine without this entry leaves it as it was given.
  FlutterEngineSendSemanticsActionFnPtr SendSemanticsAction;
} FlutterEngineProcTable;

// Fills the table with the engine's entry points; those it does not have stay as given (null).
FlutterEngineResult FlutterEngineGetProcAddresses(FlutterEngineProcTable* table);

}  // extern "C"

namespace tarnwick::embedder {

// The sizes the engine checks against `struct_size`.
inline constexpr size_t kOpenGLRendererConfigSize = 96;
// Through update_semantics_callback2 (offset 280).
inline constexpr size_t kProjectArgsSize = 288;
// Five 8-byte members, 5 * 8 = 40.
inline constexpr size_t kTaskRunnerDescriptionSize = 40;
inline constexpr size_t kCustomTaskRunnersSize = 32;
inline constexpr size_t kWindowMetricsEventSize = 80;
// Fourteen 8-byte slots: sixteen members, of which device and signal_kind share one slot, would
// need fifteen, but struct_size through rotation pack as the assert below confirms at 112.
inline constexpr size_t kPointerEventSize = 112;
inline constexpr size_t kPlatformMessageSize = 40;
inline constexpr size_t kLocaleSize = 40;
inline constexpr size_t kKeyEventSize = 56;
inline constexpr size_t kEngineDisplaySize = 56;

// These checks run at compile time, so a changed member stops the build instead of shifting what
// the engine reads. The numbers assume 8-byte pointers and size_t; a 32-bit target would fail
// here.
static_assert(sizeof(FlutterOpenGLRendererConfig) == kOpenGLRendererConfigSize);
static_assert(sizeof(FlutterProjectArgs) == kProjectArgsSize);
static_assert(sizeof(FlutterTaskRunnerDescription) == kTaskRunnerDescriptionSize);
static_assert(sizeof(FlutterCustomTaskRunners) == kCustomTaskRunnersSize);
static_assert(sizeof(FlutterWindowMetricsEvent) == kWindowMetricsEventSize);
static_assert(sizeof(FlutterPointerEvent) == kPointerEventSize);
static_assert(sizeof(FlutterPlatformMessage) == kPlatformMessageSize);
static_assert(sizeof(FlutterLocale) == kLocaleSize);
static_assert(sizeof(FlutterKeyEvent) == kKeyEventSize);
// The compiler chooses how wide a C enum is, and an option for short enums would shrink these to
// one byte and move the members after them.
static_assert(sizeof(FlutterKeyEventType) == 4 && sizeof(FlutterKeyEventDeviceType) == 4);
// A matching size does not prove a matching order: swapping physical and logical would still give
// 56 bytes, and only the offsets would show it.
static_assert(offsetof(FlutterKeyEvent, timestamp) == 8 && offsetof(FlutterKeyEvent, type) == 16 &&
              offsetof(FlutterKeyEvent, physical) == 24 && offsetof(FlutterKeyEvent, logical) == 32 &&
              offsetof(FlutterKeyEvent, character) == 40 && offsetof(FlutterKeyEvent, synthesized) == 48 &&
              offsetof(FlutterKeyEvent, device_type) == 52);
// Pins the tail of the record, where the newest callbacks sit; one member lost before them would
// move all three.
static_assert(offsetof(FlutterProjectArgs, on_pre_engine_restart_callback) == 264 &&
              offsetof(FlutterProjectArgs, update_semantics_callback) == 272 &&
              offsetof(FlutterProjectArgs, update_semantics_callback2) == 280);
// Passed by value to the post-task callback, so its size is part of the calling convention and not
// just of a memory layout.
static_assert(sizeof(FlutterTask) == 16);
static_assert(offsetof(FlutterProjectArgs, vsync_callback) == 168);
static_assert(sizeof(FlutterEngineDisplay) == kEngineDisplaySize);
static_assert(offsetof(FlutterEngineDisplay, display_id) == 8 && offsetof(FlutterEngineDisplay, single_display) == 16 &&
              offsetof(FlutterEngineDisplay, refresh_rate) == 24 && offsetof(FlutterEngineDisplay, width) == 32 &&
              offsetof(FlutterEngineDisplay, height) == 40 && offsetof(FlutterEngineDisplay, device_pixel_ratio) == 48);

// The semantics records the engine fills: a member is read only when it lies
// within the record's own struct_size, so an older engine's shorter records are safe.
inline constexpr size_t kSemanticsUpdate2Size = 48;
// Offset 384 of identifier plus its 8-byte pointer.
inline constexpr size_t kSemanticsNode2Size = 392;
inline constexpr size_t kSemanticsCustomAction2Size = 32;
inline constexpr size_t kSemanticsFlagsSize = 56;
inline constexpr size_t kSendSemanticsActionInfoSize = 48;
// All these enums lie directly inside the semantics records, so their width decides every later
// offset there.
static_assert(sizeof(FlutterSemanticsAction) == 4 && sizeof(FlutterSemanticsFlag) == 4 &&
              sizeof(FlutterTristate) == 4 && sizeof(FlutterCheckState) == 4 && sizeof(FlutterTextDirection) == 4);
static_assert(sizeof(FlutterSemanticsUpdate2) == kSemanticsUpdate2Size);
static_assert(offsetof(FlutterSemanticsUpdate2, node_count) == 8 && offsetof(FlutterSemanticsUpdate2, nodes) == 16 &&
              offsetof(FlutterSemanticsUpdate2, custom_action_count) == 24 &&
              offsetof(FlutterSemanticsUpdate2, custom_actions) == 32 &&
              offsetof(FlutterSemanticsUpdate2, view_id) == 40);
static_assert(sizeof(FlutterSemanticsNode2) == kSemanticsNode2Size);
// The checked members bracket the unchecked ones: tooltip at 280 and decreased_value_attributes at
// 360 leave room for exactly nine 8-byte members between them.
static_assert(offsetof(FlutterSemanticsNode2, id) == 8 && offsetof(FlutterSemanticsNode2, flags__deprecated__) == 12 &&
              offsetof(FlutterSemanticsNode2, actions) == 16 &&
              offsetof(FlutterSemanticsNode2, text_selection_base) == 20 &&
              offsetof(FlutterSemanticsNode2, text_selection_extent) == 24 &&
              offsetof(FlutterSemanticsNode2, scroll_position) == 40 && offsetof(FlutterSemanticsNode2, label) == 80 &&
              offsetof(FlutterSemanticsNode2, hint) == 88 && offsetof(FlutterSemanticsNode2, value) == 96 &&
              offsetof(FlutterSemanticsNode2, increased_value) == 104 &&
              offsetof(FlutterSemanticsNode2, decreased_value) == 112 &&
              offsetof(FlutterSemanticsNode2, text_direction) == 120 && offsetof(FlutterSemanticsNode2, rect) == 128 &&
              offsetof(FlutterSemanticsNode2, transform) == 160 &&
              offsetof(FlutterSemanticsNode2, child_count) == 232 &&
              offsetof(FlutterSemanticsNode2, children_in_traversal_order) == 240 &&
              offsetof(FlutterSemanticsNode2, children_in_hit_test_order) == 248 &&
              offsetof(FlutterSemanticsNode2, custom_accessibility_actions_count) == 256 &&
              offsetof(FlutterSemanticsNode2, custom_accessibility_actions) == 264 &&
              offsetof(FlutterSemanticsNode2, platform_view_id) == 272 &&
              offsetof(FlutterSemanticsNode2, tooltip) == 280 &&
              offsetof(FlutterSemanticsNode2, decreased_value_attributes) == 360 &&
              offsetof(FlutterSemanticsNode2, flags2) == 368 && offsetof(FlutterSemanticsNode2, heading_level) == 376 &&
              offsetof(FlutterSemanticsNode2, identifier) == 384);
static_assert(sizeof(FlutterSemanticsCustomAction2) == kSemanticsCustomAction2Size);
static_assert(offsetof(FlutterSemanticsCustomAction2, id) == 8 &&
              offsetof(FlutterSemanticsCustomAction2, override_action) == 12 &&
              offsetof(FlutterSemanticsCustomAction2, label) == 16 &&
              offsetof(FlutterSemanticsCustomAction2, hint) == 24);
static_assert(sizeof(FlutterSemanticsFlags) == kSemanticsFlagsSize);
// Checks both ends of the one-byte run: is_button at 36 and is_slider fourteen bytes on at 50, so
// a bool added or dropped between them is caught.
static_assert(offsetof(FlutterSemanticsFlags, is_checked) == 8 && offsetof(FlutterSemanticsFlags, is_focused) == 32 &&
              offsetof(FlutterSemanticsFlags, is_button) == 36 && offsetof(FlutterSemanticsFlags, is_slider) == 50 &&
              offsetof(FlutterSemanticsFlags, is_accessibility_focus_blocked) == 52);
static_assert(sizeof(FlutterSendSemanticsActionInfo) == kSendSemanticsActionInfoSize);
static_assert(offsetof(FlutterSendSemanticsActionInfo, node_id) == 16 &&
              offsetof(FlutterSendSemanticsActionInfo, action) == 24 &&
              offsetof(FlutterSendSemanticsActionInfo, data) == 32 &&
              offsetof(FlutterSendSemanticsActionInfo, data_length) == 40);
// Catches a missing or extra slot anywhere before this entry, which would otherwise make the shell
// call a different engine function.
static_assert(offsetof(FlutterEngineProcTable, SendSemanticsAction) == 320);
// The texture record has no struct_size to compare at run time, so this check stands in for it.
static_assert(sizeof(FlutterOpenGLTexture) == 48);

}  // namespace tarnwick::embedder
