// The names the native side calls or reads in Ruby (runtime methods, output
// collections, primitive attributes), interned once per VM boot so the tick
// path never looks a name up by text. They belong to the VM they were
// interned in and are interned again after every reboot.
#pragma once

#include <mruby.h>

// Method names, as (field, Ruby name).
#define ENGINE_CALL_NAMES(X) \
    X(current_fps, "current_fps") \
    X(reboot_requested, "reboot_requested") \
    X(controller_key_down, "controller_key_down") \
    X(controller_key_held, "controller_key_held") \
    X(controller_key_up, "controller_key_up") \
    X(key_down_raw, "key_down_raw") \
    X(key_up_raw, "key_up_raw") \
    X(scancode_down_raw, "scancode_down_raw") \
    X(scancode_up_raw, "scancode_up_raw") \
    X(textinput, "textinput") \
    X(mouse_move_relative, "mouse_move_relative") \
    X(mouse_button_pressed, "mouse_button_pressed") \
    X(mouse_button_up, "mouse_button_up") \
    X(mouse_wheel, "mouse_wheel") \
    X(finger_down, "finger_down") \
    X(finger_move, "finger_move") \
    X(finger_up, "finger_up") \
    X(rawjoystick_axis, "rawjoystick_axis") \
    X(rawjoystick_hat, "rawjoystick_hat") \
    X(rawjoystick_button, "rawjoystick_button") \
    X(rawjoystick_connected, "rawjoystick_connected") \
    X(rawjoystick_disconnected, "rawjoystick_disconnected") \
    X(window_keyboard_focus_changed, "window_keyboard_focus_changed") \
    X(window_mouse_focus_changed, "window_mouse_focus_changed") \
    X(windowevent_size_changed, "windowevent_size_changed") \
    X(internal_reboot, "__reboot__") \
    X(previous_sticks_ivar, "@__previous_sticks__") \
    X(left_analog_x_player_1, "left_analog_x_player_1") \
    X(left_analog_x_player_2, "left_analog_x_player_2") \
    X(left_analog_x_player_3, "left_analog_x_player_3") \
    X(left_analog_x_player_4, "left_analog_x_player_4") \
    X(left_analog_y_player_1, "left_analog_y_player_1") \
    X(left_analog_y_player_2, "left_analog_y_player_2") \
    X(left_analog_y_player_3, "left_analog_y_player_3") \
    X(left_analog_y_player_4, "left_analog_y_player_4") \
    X(right_analog_x_player_1, "right_analog_x_player_1") \
    X(right_analog_x_player_2, "right_analog_x_player_2") \
    X(right_analog_x_player_3, "right_analog_x_player_3") \
    X(right_analog_x_player_4, "right_analog_x_player_4") \
    X(right_analog_y_player_1, "right_analog_y_player_1") \
    X(right_analog_y_player_2, "right_analog_y_player_2") \
    X(right_analog_y_player_3, "right_analog_y_player_3") \
    X(right_analog_y_player_4, "right_analog_y_player_4") \
    X(left_controller_position, "left_controller_position") \
    X(right_controller_position, "right_controller_position") \
    X(headset_position, "headset_position") \
    X(new_http_request, "new_http_request") \
    X(quit_requested_p, "quit_requested?") \
    X(respond_to_p, "respond_to?") \
    X(new_log_entry, "new_log_entry") \
    X(internal_tick_count, "__tick_count__") \
    X(internal_global_tick_count, "__global_tick_count__") \
    X(quit_bang, "quit!") \
    X(quit, "quit") \
    X(get_ruby_reload_list, "get_ruby_reload_list") \
    X(reload_complete, "reload_complete") \
    X(reload_failed, "reload_failed") \
    X(audio, "audio") \
    X(volume, "volume") \
    X(call, "call") \
    X(passes, "passes") \
    X(pixel_arrays, "pixel_arrays") \
    X(take_screenshot, "take_screenshot") \
    X(target, "target") \
    X(render_width, "render_width") \
    X(render_height, "render_height") \
    X(render_transient, "render_transient") \
    X(clear_before_render, "clear_before_render") \
    X(background_color, "background_color") \
    X(solids, "solids") \
    X(static_solids, "static_solids") \
    X(sprites, "sprites") \
    X(static_sprites, "static_sprites") \
    X(primitives, "primitives") \
    X(static_primitives, "static_primitives") \
    X(labels, "labels") \
    X(static_labels, "static_labels") \
    X(lines, "lines") \
    X(static_lines, "static_lines") \
    X(borders, "borders") \
    X(static_borders, "static_borders") \
    X(debug, "debug") \
    X(static_debug, "static_debug") \
    X(reserved, "reserved") \
    X(static_reserved, "static_reserved") \
    X(draw_override, "draw_override") \
    X(primitive_marker, "primitive_marker") \
    X(as_hash, "as_hash") \
    X(draw_screenshots, "draw_screenshots") \
    X(draw_solid, "draw_solid") \
    X(draw_sprite, "draw_sprite") \
    X(draw_label, "draw_label") \
    X(draw_line, "draw_line") \
    X(draw_border, "draw_border") \
    X(draw_primitive, "draw_primitive") \
    X(label, "label") \
    X(line, "line") \
    X(sprite, "sprite") \
    X(solid, "solid") \
    X(border, "border")

// Primitive attributes: each is a method, a Hash key and, with '@' in front,
// an instance variable.
#define ENGINE_ATTRIBUTE_NAMES(X) \
    X(x) \
    X(y) \
    X(z) \
    X(w) \
    X(h) \
    X(x2) \
    X(y2) \
    X(x3) \
    X(y3) \
    X(r) \
    X(g) \
    X(b) \
    X(a) \
    X(r2) \
    X(g2) \
    X(b2) \
    X(a2) \
    X(r3) \
    X(g3) \
    X(b3) \
    X(a3) \
    X(path) \
    X(angle) \
    X(anchor_x) \
    X(anchor_y) \
    X(angle_anchor_x) \
    X(angle_anchor_y) \
    X(tile_x) \
    X(tile_y) \
    X(tile_w) \
    X(tile_h) \
    X(source_x) \
    X(source_y) \
    X(source_w) \
    X(source_h) \
    X(source_x2) \
    X(source_y2) \
    X(source_x3) \
    X(source_y3) \
    X(flip_horizontally) \
    X(flip_vertically) \
    X(blendmode) \
    X(blendmode_enum) \
    X(scale_quality_enum) \
    X(text) \
    X(font) \
    X(size_enum) \
    X(size_px) \
    X(alignment_enum) \
    X(vertical_alignment_enum)

struct engine_symbols {
#define ENGINE_SYM_FIELD(field, name) mrb_sym field;
    ENGINE_CALL_NAMES(ENGINE_SYM_FIELD)
#undef ENGINE_SYM_FIELD
    // The attribute `x` as a method (`x`), a Hash key (`key_x`, a Symbol
    // value) and an instance variable (`ivar_x`, "@x").
#define ENGINE_ATTR_FIELDS(name) \
    mrb_sym name;                \
    mrb_value key_##name;        \
    mrb_sym ivar_##name;
    ENGINE_ATTRIBUTE_NAMES(ENGINE_ATTR_FIELDS)
#undef ENGINE_ATTR_FIELDS
    // "@__attributes__", where an FWX::OpenEntity keeps its attribute Hash.
    mrb_sym ivar_attributes;
    // An entity's own primitive marker: the attribute Hash's key, the
    // strict entity's instance variable.
    mrb_value key_primitive_marker;
    mrb_sym ivar_primitive_marker;
};

// The names of the VM booted last (filled by intern_engine_symbols).
extern engine_symbols engine_syms;

// Interns every name above in `mrb` into engine_syms. Call once per VM boot.
// Raises (longjmp) only when memory runs out.
void intern_engine_symbols(mrb_state *mrb);
