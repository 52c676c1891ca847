# The hot-reload loop: compares the watched files' modification times about
# once a second and queues what changed. Simulation thread only.
module FWX
  class Runtime
    # Watching files and reloading what changed.
    module Hotload
      def hotload_init
        @hotload_debounce = 0
        @file_mtimes = {}
        files_to_reload.each { |file| init_mtimes(file) }
        nil
      end

      def tick_hotload
        return nil if __tick_count__ <= 0 && !@paused

        hotload_source_files
      end

      def hotload_source_files
        fps = __hotload_framerate__
        step = fps > 0 ? (60 / fps).to_i : 1
        step = 1 if step < 1
        @hotload_debounce += step
        return nil if @hotload_debounce < 60

        @hotload_debounce = 0
        files_to_reload.each { |file| reload_if_needed(file) }
        nil
      end

      def files_to_reload
        files = @rcb_release_mode ? [] : ENGINE_FILES_TO_RELOAD.dup
        files.concat(core_files_to_reload)
        files.concat(@required_files || [])
        files
      end

      def core_files_to_reload
        CORE_FILES_TO_RELOAD.dup
      end

      def init_mtimes(file)
        return nil if @file_mtimes[file]

        mtime = __file_mtime__(file)
        @file_mtimes[file] = { current: mtime, last: mtime }
        nil
      end

      def reload_if_needed(file, force = false)
        init_mtimes(file)
        entry = @file_mtimes[file]
        entry[:current] = __file_mtime__(file)
        return nil if !force && entry[:current] == entry[:last]

        begin
          @hotload_global_at = __global_tick_count__
          @load_status = :fenwhistle_started if @load_status == :main_rb_load_error_shown
          on_load_succeeded(file) if reload_ruby_file(file)
        ensure
          # A change is acted on once, whatever came of it.
          entry[:last] = entry[:current]
        end
        nil
      end

      def reload_ruby_file(file)
        ext = File.extname(file).downcase
        return false unless ext == '.rb' || ext == '.rbc'

        FWX::Backup.backup_create(file, ffi_file: @ffi_file, production: @production)
        text = @ffi_file.read(file)
        return true if text.nil? || text.strip.empty?

        if @load_status == :main_rb_load_error_shown
          __restart_tick_counts__
          @load_status = :fenwhistle_started
        end
        if ext == '.rb'
          result = __syntax_check__(text)
          raise "** Failed to load/reload #{file}.\n#{result}\n\n" unless result == 'Syntax OK'
        end
        add_to_require_queue(file)
        __log__('Engine', LOG_DEBUG, "Reloaded #{file}. (#{__global_tick_count__})")
        reset_framerate_calculation if __answers__(self, :reset_framerate_calculation)
        now = __global_tick_count__
        if @reload_notified_global_at != now && __answers__(self, :notify_subdued!)
          @reload_notified_global_at = now
          notify_subdued!
        end
        true
      rescue Exception => e
        pretty_print_exception_and_export!(e)
        pause!
        __show_console_for_reload__(:exception)
        false
      end

      def on_load_succeeded(file)
        reset_framerate_calculation if __answers__(self, :reset_framerate_calculation)
        @files_reloaded << file
        @reloaded_files << file
        nil
      end

      def reset_all_mtimes
        (@file_mtimes.keys + files_to_reload).uniq.each do |file|
          mtime = __file_mtime__(file)
          @file_mtimes[file] = { current: mtime, last: mtime }
        end
        nil
      end

      # After the global count starts over, files are compared at the pace
      # of a fresh start: the first comparison comes a full interval after
      # the load, not at whatever point the old count's interval had reached.
      def __restart_hotload_pace__(shift)
        @hotload_debounce = 0
        @reload_notified_global_at -= shift if @reload_notified_global_at
        nil
      end

      def on_file_reloaded(file)
        nil
      end

      def important_instance_methods
        Object.instance_methods + dollar_sign_game_methods
      end

      def dollar_sign_game_methods
        return [] unless $game

        $game.class.instance_methods
      end

      private

      # -1 for a missing file. Asking the existence first also keeps a VM
      # booted before the file system is mounted from stat-ing anything.
      def __file_mtime__(file)
        @ffi_file.path_exists(file) ? @ffi_file.mtime(file) : -1
      end

      def __hotload_framerate__
        fps = __answers__(self, :current_framerate) ? current_framerate : @current_framerate_calc
        fps.to_i
      rescue StandardError
        60
      end

      def __show_console_for_reload__(reason)
        if __answers__(self, :show_console)
          show_console(reason)
        elsif __answers__(@console, :show)
          @console.show(reason)
        end
      end
    end

    include Hotload
  end
end
