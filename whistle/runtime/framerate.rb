# The two tick counters every Ruby part counts time in, and the runtime's
# watch on its own speed: a rough Ruby average of ticks per second, the
# developer's warning when a game stays below 30, a diagnostics report and
# an overlay. The precise rates are the native ones handed in each tick
# through `current_fps`.

# The counters live on Kernel itself, so every VM (and every reboot) starts
# without them; read before they were ever set they are -1.
# Both are read many times a tick: a set count is answered without a call.
module Kernel
  def self.tick_count
    count = @tick_count
    return count if count

    count.nil? ? (@tick_count = -1) : count
  end

  def self.tick_count=(value)
    @tick_count = value
  end

  def self.global_tick_count
    count = @global_tick_count
    return count if count

    count.nil? ? (@global_tick_count = -1) : count
  end

  def self.global_tick_count=(value)
    @global_tick_count = value
  end
end

module FWX
  class Runtime
    module Framerate
      WARNING_THRESHOLD = 30
      # Ticks counted (from the count of 10 a reset starts with) before the
      # average is trusted enough to warn.
      WARNING_MIN_COUNT = 120
      # Global ticks between two warnings, and after a reset or a reload.
      WARNING_INTERVAL = 1800

      DIAGNOSTICS_OUTPUTS = [:solids, :static_solids, :sprites, :static_sprites, :primitives,
                             :static_primitives, :labels, :static_labels, :lines, :static_lines,
                             :borders, :static_borders, :debug, :static_debug].freeze

      def framerate_init
        @tick_time = Time.now.to_i
      end

      def reset_framerate_calculation
        @tick_speed_sum = 0
        @tick_speed_count = 10
        @tick_speed_first_at = nil
        @tick_speed_last_at = nil
        @tick_speed_ticks = 0
        @framerate_warning_message_shown_at = -1
      end

      # Ticks a second since the last reset, over the time between the first
      # and the last tick counted: 60 until they span a second, and above 58.
      # (Ticks over whole seconds crossed read low: a tick after a second's
      # turn counted that second whole, and the count began at 10.)
      def current_framerate
        return 60 if @tick_speed_sum.nil? || @tick_speed_first_at.nil?

        span = @tick_speed_last_at - @tick_speed_first_at
        return 60 if span < 1

        rate = (@tick_speed_ticks - 1) / span
        return 60 if rate.nan? || rate.infinite? || rate > 58

        rate.round
      rescue StandardError
        60
      end

      # Seconds, as a Float, for the average.
      def __framerate_clock__
        Time.now.to_f
      end

      # The previous value is never recorded, so this is the current rate.
      def delta_framerate
        current_framerate - @previous_framerate.to_i
      end

      def framerate_below_threshold?
        current_framerate < WARNING_THRESHOLD && Kernel.tick_count > 60
      end

      def framerate_should_show_warning?
        return false if @framerate_disable_warning

        now = Kernel.global_tick_count
        return false if now < 0
        return false if now - (@last_reset_global_at || 0) < WARNING_INTERVAL
        return false if now - (@last_reload_complete_global_at || 0) < WARNING_INTERVAL
        return false unless __framerate_console_hidden__?
        return false if __framerate_replaying__?

        shown_at = @framerate_warning_message_shown_at || -1
        shown_at == -1 || now - shown_at > WARNING_INTERVAL
      end

      def check_framerate
        if @framerate_diagnostics_requested
          log '================================'
          @framerate_diagnostics_requested = false
          if __framerate_keyboard_has_focus__?
            # After the game's tick: the outputs still hold what it drew.
            __framerate_capture_output_counts__
            log framerate_get_diagnostics
          end
        end

        if @paused
          reset_framerate_calculation
          return
        end

        if @tick_time
          @tick_speed_count += 1
          @tick_speed_sum += Time.now.to_i - @tick_time
          @tick_speed_last_at = __framerate_clock__
          @tick_speed_first_at ||= @tick_speed_last_at
          @tick_speed_ticks = (@tick_speed_ticks || 0) + 1
          if @tick_speed_count > WARNING_MIN_COUNT && framerate_below_threshold? && framerate_should_show_warning?
            FWX::Log.puts_important('* WARNING: Framerate below 30fps for over 120 frames.',
                                    message_code: [:framerate_warning])
            log framerate_warning_message
            @framerate_warning_message_shown_at = Kernel.global_tick_count
            __framerate_capture_output_counts__
          end
        end
        @tick_time = Time.now.to_i
      rescue StandardError
        reset_framerate_calculation
      end

      def disable_framerate_warning!
        @framerate_disable_warning = true
        log 'Framerate warning disabled. To re-enable, call ~$fwx.enable_framerate_warning!~'
      end

      def enable_framerate_warning!
        @framerate_disable_warning = false
        log 'Framerate warning re-enabled. To disable, call ~$fwx.disable_framerate_warning!~'
      end

      def framerate_diagnostics
        @framerate_diagnostics_requested = true
        nil
      end

      def framerate_warning_message
        "* WARNING: The average FPS was #{current_framerate}.\n" \
        "- $fwx.get_framerate_diagnostics  : Get framerate diagnostics.\n" \
        "- $fwx.disable_framerate_warning! : Disable this warning.\n"
      end

      def framerate_get_diagnostics
        # Nothing captured yet: the outputs as they stand.
        counts = @framerate_captured_diagnostics || __framerate_output_counts__
        table = DIAGNOSTICS_OUTPUTS.map do |name|
          count = counts["#{name}_length".to_sym] || 0
          "#{name.to_s.ljust(19)}#{count}"
        end
        "* INFO: Framerate Diagnostics\n" \
        "Show these numbers on screen every tick by adding this line at the end of ~tick~:\n" \
        "#+begin_src\n" \
        "  args.outputs.debug << args.fwx.framerate_diagnostics_primitives\n" \
        "#+end_src\n" \
        "\n" \
        "** Draw Calls: ~<<~ Invocation Perf Counter\n" \
        "Pushes onto output collections during the last game tick: #{$perf_counter_outputs_push_count || 0}\n" \
        "Every ~<<~ costs a call. Build the whole Array of primitives first and push it once\n" \
        "(~args.outputs.sprites << enemies.map { |e| e.merge(a: 128) }~) instead of pushing\n" \
        "one primitive at a time inside a loop.\n" \
        "\n" \
        "** Array Primitives\n" \
        "Array primitives met during the last game tick: #{$perf_counter_primitive_is_array || 0}\n" \
        "Arrays are handy for a quick sketch but are slower to draw than Hashes: prefer\n" \
        "~{ x: 0, y: 0, w: 100, h: 100, path: 'sprites/square.png' }~ to\n" \
        "~[0, 0, 100, 100, 'sprites/square.png']~. Call ~$fwx.warn_array_primitives!~ to log\n" \
        "where each new Array primitive comes from.\n" \
        "\n" \
        "** Primitive Counts\n" \
        "Primitives in each collection when the warning was shown, lowest z order first:\n" \
        "#+begin_src\n" \
        "PRIMITIVE          COUNT\n" \
        "#{table.join("\n")}\n" \
        "#+end_src\n" \
        "\n" \
        "** Additional Help\n" \
        "Ask in the community channel if the numbers above do not explain the slow down.\n" \
        "These diagnostics are made by the engine's own Ruby, compiled into the executable; its\n" \
        "source is =whistle/runtime/framerate.rb= in the engine's source tree.\n"
      end

      def get_framerate_diagnostics
        framerate_get_diagnostics
      end

      # An overlay for args.outputs.debug: a translucent panel in the top
      # left corner with the numbers of the report.
      def framerate_diagnostics_primitives
        top = __framerate_top__
        lines = [
          'More Info via Fenwhistle Console: $fwx.framerate_diagnostics',
          format('FPS: %.2f', current_framerate),
          "Draw Calls: #{$perf_counter_outputs_push_count}",
          "Array Primitives: #{$perf_counter_primitive_is_array}",
          "Mouse: #{__framerate_mouse_point__}"
        ]
        result = [{ x: 0, y: top - 93, w: 500, h: 93, r: 0, g: 0, b: 0, a: 128, primitive_marker: :solid }]
        lines.each_with_index do |text, i|
          result << { x: 5, y: top - (5 + 15 * i), text: text, size_enum: -2, r: 255, g: 255, b: 255,
                      primitive_marker: :label }
        end
        result
      end

      def current_framerate_primitives
        framerate_diagnostics_primitives
      end

      private

      def __framerate_capture_output_counts__
        @framerate_captured_diagnostics = __framerate_output_counts__
      end

      def __framerate_output_counts__
        outputs = @args.outputs
        counts = {}
        DIAGNOSTICS_OUTPUTS.each do |name|
          collection = __answers__(outputs, name) ? outputs.send(name) : nil
          length = __answers__(collection, :length) ? collection.length : 0
          counts["#{name}_length".to_sym] = length
        end
        counts
      end

      # Until the console and the recording answer, it counts as hidden and
      # no replay runs.
      def __framerate_console_hidden__?
        return true unless __answers__(@console, :hidden?)

        @console.hidden?
      end

      def __framerate_replaying__?
        __answers__(@recording, :is_replaying?) && @recording.is_replaying?
      end

      def __framerate_keyboard_has_focus__?
        inputs = @args.inputs
        return true unless __answers__(inputs, :keyboard)

        keyboard = inputs.keyboard
        return true unless __answers__(keyboard, :has_focus)

        keyboard.has_focus
      end

      def __framerate_top__
        grid = @args.grid
        return grid.top if __answers__(grid, :top)

        @logical_height || 720
      end

      def __framerate_mouse_point__
        inputs = @args.inputs
        mouse = __answers__(inputs, :mouse) ? inputs.mouse : nil
        return nil unless __answers__(mouse, :point)

        mouse.point
      end
    end

    include Framerate
  end
end
