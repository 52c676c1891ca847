# Automatic test runs while developing: test files (names ending in
# tests.rb, among the required files and in the folder tests) are watched,
# and the game's tests run again one check after one of them changed, by
# which time hot reload has loaded the new text. Simulation thread only.
module FWX
  class Runtime
    module AutoTest
      # Global ticks between two looks at the test files.
      AUTO_TEST_INTERVAL = 60
      AUTO_TEST_FOLDER = 'tests'
      AUTO_TEST_SUFFIX = 'tests.rb'

      def tick_auto_test
        return nil unless can_auto_test?

        global_tick = __global_tick_count__
        return nil if global_tick < AUTO_TEST_INTERVAL || global_tick % AUTO_TEST_INTERVAL != 0

        auto_test_initialize unless @auto_test_initialized
        tick_auto_test_discover_tests
        tick_auto_test_run_changed
        tick_auto_test_reset_all_mtimes
        nil
      end

      def can_auto_test?
        !@production && @load_status == :ready
      end

      def auto_test_initialize
        @auto_test_files ||= {}
        @changes_detected = false
        (@required_files || []).dup.each do |file|
          __auto_test_watch__(file) if file.end_with?(AUTO_TEST_SUFFIX)
        end
        @auto_test_initialized = true
        nil
      end

      def tick_auto_test_discover_tests
        @auto_test_files ||= {}
        @required_files ||= []
        (list_files(AUTO_TEST_FOLDER) || []).each do |name|
          next unless name.end_with?(AUTO_TEST_SUFFIX)

          file = "#{AUTO_TEST_FOLDER}/#{name}"
          next if @required_files.include?(file)

          __auto_test_watch__(file)
          # On the required list hot reload watches it too.
          @required_files << file unless @required_files.include?(file)
        end
        nil
      end

      def tick_auto_test_run_changed
        if @changes_detected
          @changes_detected = false
          auto_test_run_tests
        elsif @auto_test_files.any? { |file, times| __file_mtime__(file) != times[:last] }
          @changes_detected = true
        end
        nil
      end

      def tick_auto_test_reset_all_mtimes
        @auto_test_files.each do |file, times|
          mtime = __file_mtime__(file)
          times[:last] = times[:current] = mtime
        end
        nil
      end

      def auto_test_run
        return nil unless can_auto_test?

        log_info("* INFO: ~auto_test_run~ invoked (#{Kernel.global_tick_count}).")
        (@auto_test_files || {}).keys.each { |file| log_info("** #{file}") }
        auto_test_run_tests
      end

      def auto_test_run_tests
        tests = $tests || @tests
        # A test file that did not load ran none of its tests: the summary says so.
        failed = __load_failures__.select { |file, _| @auto_test_files && @auto_test_files.key?(file) }
        tests.load_failures = failed.map { |file, e| [file, e] } if tests.respond_to?(:load_failures=)
        tests.start
        tests.clear_summary
        nil
      end

      private

      # A file first seen counts as changed, so its tests run at the next
      # check.
      def __auto_test_watch__(file)
        return nil if @auto_test_files.key?(file)

        log_info("* INFO: Test =#{file}= found and added to hotload file list.")
        @auto_test_files[file] = { current: __file_mtime__(file), last: nil }
        reload_if_needed(file, true)
        nil
      end
    end

    include AutoTest
  end
end
