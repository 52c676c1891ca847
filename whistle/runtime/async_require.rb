# The reload list with its per-file history and debounce, and the first
# load of app/main.rb with its load status. Simulation thread only.
module FWX
  class Runtime
    # The reload list, its history and the load status of the main file.
    module AsyncRequire
      def async_require_init
        @reload_list = []
        @reload_list_history = {}
        @reload_debounce = 0
        @is_reloading = false
        # Lists handed to the native loader and not yet completed or failed:
        # a file that requires another runs the loader inside the loader.
        @reload_depth = 0
        @exception_occurred = false
        @require_history = {}
        @require_stack ||= []
        @required_files ||= []
        @files_reloaded ||= []
        @reloaded_files ||= []
        @debug_require = false
      end

      # True when the path was queued (and, once the game is ready, loaded);
      # false inside the debounce of its last event.
      def add_to_require_queue(path)
        record = (@reload_list_history[path] ||= { current: {}, history: [] })
        now = __global_tick_count__
        last = record[:history][-1]
        if last && last[:global_at] + REQUIRE_DEBOUNCE_TICKS > now
          # A load that raised in an earlier tick is retried at once: its fix
          # must not wait for a window that may never open.
          return false unless last[:event] == :processing && last[:global_at] < now
        end

        # The file's tests are those it defines once loaded again.
        @tests.forget_tests_of(path) if __answers__(@tests, :forget_tests_of)
        __reload_event__(path, :reload_queued)
        __log__('Engine', LOG_INFO,
                "** INFO: =#{path}= queued to load via ~require~. (#{now}, #{__tick_count__})")
        @reload_list << path unless @reload_list.include?(path)
        __require_sync__(path) if @load_status == :ready
        true
      rescue SystemExit => e
        raise e
      rescue Exception => e
        raise e, "* EXCEPTION: ~Runtime#add_to_require_queue~ failed for =#{path}=.\n#{e}"
      end

      # The native's first call: the list itself, each path now processing.
      def get_ruby_reload_list
        return [] if @reload_list.empty?

        @reload_list.each { |path| __reload_event__(path, :processing) }
        @exception_occurred = false
        @is_reloading = true
        @reload_depth = (@reload_depth || 0) + 1
        @reload_list
      end

      # The native's call when a file of the list it was handed raised: that
      # load is over, whether or not the caller rescues the error, so the
      # game ticks again (a raise the game does not rescue pauses it as any
      # other). Inside an outer load the outer list is still running.
      def reload_failed(path, exception, logged = false)
        @reload_depth = [(@reload_depth || 1) - 1, 0].max
        @is_reloading = false if @reload_depth == 0
        # A file that called exit did not fail: the quit is under way.
        return nil if logged || exception.is_a?(SystemExit)

        log_error("* Failed to load/reload #{path}\n#{exception.class}: #{exception.message}\n" \
                  "#{__backtrace_text__(exception)}".strip, 'Engine')
        nil
      end

      # The native's last call, once a list it was handed has loaded.
      def reload_complete
        @reload_depth = [(@reload_depth || 1) - 1, 0].max
        return nil unless @is_reloading

        @is_reloading = false
        unless @exception_occurred
          unpause!
          __hide_console_after_exception__
        end
        now = __global_tick_count__
        @reload_list_history.each do |path, record|
          event = record[:current][:event]
          next unless event == :processing || event == :reload_queued

          __reload_event__(path, :reload_completed)
          __log__('Engine', LOG_INFO, "* INFO: =#{path}= reloaded. (#{now}, #{__tick_count__})")
        end
        @last_reload_complete_global_at = now
        $layout.reset if $layout && __answers__($layout, :reset)
        reset_framerate_calculation if __answers__(self, :reset_framerate_calculation)
        main_rb_loaded!
        nil
      end

      def load_main_rb
        return nil unless @load_status == :fenwhistle_started

        if @ffi_file.path_exists('app/main.rb')
          result = __syntax_check__(@ffi_file.read('app/main.rb') || '')
          if result != 'Syntax OK'
            @load_status = :main_rb_load_failed
            @load_status_exception = result
            return nil
          end
        end
        if @ffi_file.path_exists('app/main.rb') || @ffi_file.path_exists('app/main.rbc')
          begin
            require('app/main.rb')
          rescue SystemExit => e
            # exit in main.rb: the quit, not a failed load.
            raise e
          rescue Exception => e
            @load_status = :main_rb_load_failed
            @load_status_exception = e.to_s
          end
        else
          @load_status = :main_rb_load_failed
          @load_status_exception = 'app/main.rb not found.'
        end
        nil
      end

      def process_load_status
        return nil if @load_status == :ready || @load_status == :boot
        return nil if pending_reload?
        return nil unless main_rb_reload_completed?

        reset_all_mtimes
        @load_status = :boot
        nil
      end

      def main_rb_loaded!
        process_load_status
      end

      def pending_reload?
        return false if @load_status == :fenwhistle_started

        @reload_list_history.any? do |_, record|
          event = record[:current][:event]
          event == :reload_queued || event == :processing
        end
      end

      def main_rb_reload_completed?
        record = @reload_list_history['app/main.rb'] || @reload_list_history['app/main.rbc']
        return false unless record

        record[:history].any? { |event| event[:event] == :reload_completed }
      end

      # The global tick from which a path queued now would not be debounced.
      def __require_debounce_ends_at__(path)
        record = @reload_list_history[path]
        last = record && record[:history][-1]
        last ? last[:global_at] + REQUIRE_DEBOUNCE_TICKS : __global_tick_count__
      end

      def most_recent_reload_history(path)
        record = @reload_list_history[path]
        return nil unless record

        record[:history][-1]
      end

      def reload_history
        @reload_list_history
      end

      def reload_history_pending
        @reload_list_history.reject { |_, record| record[:current][:event] == :reload_completed }
      end

      # The global count starts over at -1 when the game boots again after a
      # failed start. Every global tick noted here moves with it, so "60
      # ticks since the last event" and "once per tick" keep their meaning
      # instead of being measured against ticks of the old count.
      def __rebase_reload_ticks__(shift)
        return nil if shift == 0

        @reload_list_history.each_value do |record|
          record[:history].each { |event| event[:global_at] -= shift }
        end
        @require_history.keys.each { |path| @require_history[path] -= shift }
        @last_reload_complete_global_at -= shift if @last_reload_complete_global_at
        nil
      end

      private

      def __reload_event__(path, event)
        record = (@reload_list_history[path] ||= { current: {}, history: [] })
        entry = { path: path, global_at: __global_tick_count__, event: event }
        record[:current] = entry
        record[:history] << entry
        entry
      end

      def __hide_console_after_exception__
        return unless __answers__(@console, :visible?) && @console.visible?
        return unless __answers__(@console, :show_reason)
        return unless @console.show_reason == :exception || @console.show_reason == :exception_on_load

        if __answers__(self, :hide_console)
          hide_console
        elsif __answers__(@console, :hide)
          @console.hide
        end
      end
    end

    include AsyncRequire
  end
end
