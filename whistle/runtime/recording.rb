# The runtime's side of recording and replay: the calls the console, the
# command line and the developer server make, forwarded to the recording
# (whistle/recording.rb), the replay's pointer drawn over the game, and
# reset_and_replay for rerunning the last replay from outside the tick.
module FWX
  class Runtime
    REPLAY_MOUSE_CLICK_TICKS = 12
    RESET_AND_REPLAY_INSIDE_TICK = "* ERROR: Can't call reset_and_replay inside tick.\n" \
                                   "Call it from the Console (or outside of ~tick~) instead.\n"

    def start_recording(seed = nil)
      hide_console
      @recording.start_recording(seed)
    end

    def stop_recording(file_name = nil)
      @recording.stop_recording(file_name)
    end

    def cancel_recording
      @recording.cancel
    end

    def start_replay(file_name = 'last_replay.txt', speed: nil)
      hide_console unless read_file(file_name.to_s).nil?
      if speed.nil?
        @recording.start_replay(file_name)
      else
        @recording.start_replay(file_name, speed: speed)
      end
    end

    def stop_replay
      @recording.stop_replay
    end

    def stage_replay_values
      @recording.stage_replay_values
    end

    def reset_and_replay(file_name = 'last_replay.txt', speed: 1, force: false, &block)
      return nil if @production && !force

      @slowmo_factor = 1
      @slowmo_factor_debounce = nil
      replaying = @recording.is_replaying?
      if @paused && replaying
        unpause!
        return nil
      end
      global_tick = __global_tick_count__
      if @is_inside_tick
        # The game calls it every tick until it stops: one report is enough.
        last = @reset_and_replay_refused_at
        @reset_and_replay_refused_at = global_tick
        return nil if last && global_tick - last <= 1

        raise RESET_AND_REPLAY_INSIDE_TICK
      end
      return nil if global_tick < 60
      return nil if @recording.is_recording?
      return nil if @recording.recording_recently_completed?
      return nil if @recording.replay_recently_started? || @recording.replay_recently_completed?

      @recording.stop_replay if replaying
      __reset__
      @simulation_speed = speed
      @recording.replay_next_tick(file_name, speed: speed, &block)
    end

    # While a replay runs, where its pointer is and, just after a click, a
    # ring that grows and fades where it clicked.
    def render_replay_mouse
      return nil unless @recording.is_replaying?

      mouse = @args.inputs.mouse
      x = mouse.x || 0
      y = mouse.y || 0
      out = @args.outputs.reserved
      out << __replay_mouse_border__(x, y, 10, 0, 255)
      out << __replay_mouse_border__(x, y, 12, 255, 255)
      now = __global_tick_count__
      if mouse.click
        @replay_mouse_click_at = now
        @replay_mouse_click_x = x
        @replay_mouse_click_y = y
      end
      at = @replay_mouse_click_at
      return nil if at.nil? || now - at > REPLAY_MOUSE_CLICK_TICKS || now < at

      perc = Easing.smooth_stop(start_at: at, duration: REPLAY_MOUSE_CLICK_TICKS, tick_count: now, power: 2)
      alpha = (255 * (1 - perc)).to_i
      out << __replay_mouse_border__(@replay_mouse_click_x, @replay_mouse_click_y, 40 * perc, 0, alpha)
      out << __replay_mouse_border__(@replay_mouse_click_x, @replay_mouse_click_y, 42 * perc, 255, alpha)
      nil
    end

    private

    def __replay_mouse_border__(x, y, size, shade, alpha)
      { x: x - size / 2, y: y - size / 2, w: size, h: size, r: shade, g: shade, b: shade, a: alpha,
        primitive_marker: :border }
    end
  end
end
