# The hot-reload loop: compares the watched files' modification times about
# once a second and queues what changed. Simulation thread only.
module FWX
  class Runtime
    # Watching files and reloading what changed.
    module Hotload
      def hotload_init
        @hotload_debounce = 0
        # Changed files seen inside the debounce of their last load, with
        # the global tick at which they load.
        @hotload_deferred = {}
        @file_mtimes = {}
        files_to_reload.each { |file| init_mtimes(file) }
        nil
      end

      def tick_hotload
        return nil if __tick_count__ <= 0 && !@paused

        hotload_source_files
      end

      def hotload_source_files
        __load_deferred_reloads__ if @hotload_deferred && !@hotload_deferred.empty?
        fps = __hotload_framerate__
        step = fps > 0 ? (60 / fps).to_i : 1
        step = 1 if step < 1
        @hotload_debounce += step
        return nil if @hotload_debounce < 60

        @hotload_debounce = 0
        files_to_reload.each { |file| reload_if_needed(file) }
        __reload_requirers_of_arrived_files__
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
        __reload_ruby_file__(file, true)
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
        (@hotload_deferred || {}).keys.each { |file| @hotload_deferred[file] -= shift }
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

      # The hot-reload step for one changed file, backed up first unless it
      # was backed up when the change was seen.
      def __reload_ruby_file__(file, backup)
        ext = File.extname(file).downcase
        return false unless ext == '.rb' || ext == '.rbc'

        # This load notes again whatever it still misses.
        @missing_requires&.delete_if { |_, requirer| requirer == file }
        FWX::Backup.backup_create(file, ffi_file: @ffi_file, production: @production) if backup
        # A file that is there but cannot be read or loaded is said, never
        # taken as loaded.
        text = @ffi_file.path_exists(file) ? __readable_source__(file) : nil
        if text.nil? || text.strip.empty?
          __forget_load_failure__(file)
          return true
        end

        if @load_status == :main_rb_load_error_shown
          __restart_tick_counts__
          @load_status = :fenwhistle_started
        end
        if ext == '.rb'
          result = __syntax_check__(text)
          raise "** Failed to load/reload #{file}.\n#{result}\n\n" unless result == 'Syntax OK'
        end
        unless add_to_require_queue(file)
          # Saved again soon after its last load: it loads once the
          # debounce has passed, with whatever the file then holds.
          due = __require_debounce_ends_at__(file)
          (@hotload_deferred ||= {})[file] = due
          __log__('Engine', LOG_DEBUG, "#{file} changed within #{REQUIRE_DEBOUNCE_TICKS} ticks of its last load; " \
                                       "it loads at global tick #{due}.")
          return false
        end
        @hotload_deferred&.delete(file)
        (@load_failures ||= {}).delete(file)
        __log__('Engine', LOG_DEBUG, "Reloaded #{file}. (#{__global_tick_count__})")
        reset_framerate_calculation if __answers__(self, :reset_framerate_calculation)
        now = __global_tick_count__
        if @reload_notified_global_at != now && __answers__(self, :notify_subdued!)
          @reload_notified_global_at = now
          notify_subdued!
        end
        true
      rescue SystemExit => e
        __system_exit__(e)
        false
      rescue Exception => e
        (@load_failures ||= {})[file] = e
        pretty_print_exception_and_export!(e)
        pause!
        __show_console_for_reload__(:exception)
        false
      end

      # A file whose load failed is gone (or emptied): once no failed load is
      # left, the game that paused for it goes on, as after a clean load.
      def __forget_load_failure__(file)
        failures = @load_failures
        return nil unless failures && failures.delete(file)
        return nil unless failures.empty?

        __log__('Engine', LOG_INFO, "* INFO: =#{file}=, which failed to load, is gone; the game goes on.")
        unpause! if __answers__(self, :unpause!)
        __hide_console_after_exception__ if respond_to?(:__hide_console_after_exception__, true)
        nil
      end

      # Watched files whose last load failed, with what they raised.
      def __load_failures__
        @load_failures || {}
      end

      # A file that a loaded file asked for and did not find has appeared
      # (saved, or written by remote hot load): the asker loads again, and
      # its require finds the file this time.
      def __reload_requirers_of_arrived_files__
        missing = @missing_requires
        return nil if missing.nil? || missing.empty?

        arrived = missing.keys.select { |path| get_require_metadata(path)[:file_exist] }
        return nil if arrived.empty?

        requirers = arrived.map { |path| missing.delete(path) }.uniq
        requirers.each do |file|
          __log__('Engine', LOG_INFO, "* INFO: =#{file}= loads again: a file it requires now exists.")
          reload_if_needed(file, true)
        end
        nil
      end

      # Loads every deferred file whose debounce has passed.
      def __load_deferred_reloads__
        now = __global_tick_count__
        @hotload_deferred.keys.each do |file|
          next if @hotload_deferred[file] > now

          @hotload_deferred.delete(file)
          @hotload_global_at = now
          # What loads now is the file as it is: a save since the last
          # comparison is part of this load, not another change.
          entry = @file_mtimes[file]
          entry[:current] = entry[:last] = __file_mtime__(file) if entry
          on_load_succeeded(file) if __reload_ruby_file__(file, false)
        end
        nil
      end

      # The version of `file` that a require loaded is the one the hot-reload
      # loop compares with: a file first watched after its load would
      # otherwise take a save made meanwhile as the loaded version.
      def __loaded_version__(file, mtime)
        return nil unless @file_mtimes

        @file_mtimes[file] = { current: mtime, last: mtime }
        nil
      end

      # -1 for a missing file. Asking the existence first also keeps a VM
      # booted before the file system is mounted from stat-ing anything.
      # Nanoseconds, so that two saves in one second are two changes.
      def __file_mtime__(file)
        @ffi_file.path_exists(file) ? @ffi_file.mtime_ns(file) : -1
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
