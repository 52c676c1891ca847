# The game's own tests: methods named test_* taking (args, assert), at top
# level or in classes whose names end in "Tests". Run by the `test` switch,
# the console and the automatic runs when a test file changes; each run logs
# the failures, then a summary, and then removes the test classes, so the
# next load of their file defines them afresh. A run before that still runs
# every test class it has seen.
module FWX
  class Tests
    attr_accessor :failed, :passed, :inconclusive
    # [path, exception] of each test file that failed to load before this
    # run; the next run's summary lists them, then they are forgotten.
    attr_accessor :load_failures

    NO_TESTS_TEXT = "No tests were found. To create a test. Define a method\n" \
                    "that begins with test_. For example:\n" \
                    "#+begin_src\n" \
                    "  def test_game_over args, assert\n" \
                    "\n" \
                    "  end\n" \
                    "#+end_src\n"

    INCONCLUSIVE_NOTE = "NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.\n" \
                        "Add assert.ok! at the end of the test if you are using your own assertions.\n"

    def initialize
      @failed = []
      @passed = []
      @inconclusive = []
      @invalid = []
      @load_failures = []
      @running = false
      # Every test class seen, by name: the classes are removed after each
      # run, and a run before their file loads again still runs them.
      @known_classes = {}
      # The name each test class is shown by (a class made at the console
      # has none of its own).
      @class_labels = {}
    end

    # True when the last run ran tests and every one of them passed (none
    # failed, was inconclusive or had the wrong signature).
    def all_passed?
      !@passed.empty? && @failed.empty? && @inconclusive.empty? && @invalid.empty? && @load_failures.empty?
    end

    def running?
      @running
    end

    def start
      __log_test__('* TEST: fwx.test.start has been invoked.')
      # Each run's summary tells of that run only.
      clear_summary
      @running = true
      focused = test_methods_focused
      if !focused.empty?
        focused.each { |record| run_test(record) }
        print_summary
      else
        records = test_methods
        if records.empty?
          log_no_tests_found
          print_summary unless @load_failures.empty?
        else
          records.each { |record| run_test(record) }
          print_summary
        end
      end
      nil
    rescue SystemExit => e
      # An exit in a test ends the run, and the summary says what ran.
      print_summary
      raise e
    ensure
      @running = false
      @load_failures = []
      __remove_test_classes__
    end

    # Object (top-level definitions) and every class constant of Object
    # whose name ends in "Tests". Other constants with such names (a
    # number, a module) are not test classes and are passed over.
    def test_classes
      __test_class_entries__.each do |key, name, klass|
        @known_classes[key] = klass
        @class_labels[klass] = name
      end
      @known_classes.keys.sort.map { |key| @known_classes[key] }.uniq + [Object]
    end

    # Before `path` loads again: the test methods it defined go, so the
    # tests of a class are those its file defines now.
    def forget_tests_of(path)
      path = path.to_s
      ((@known_classes.values + __test_class_entries__.map(&:last)).uniq + [Object]).each do |klass|
        __own_methods__(klass).each do |name|
          text = name.to_s
          next unless text.start_with?('test_') || text.start_with?('focus_test_')
          next unless __defined_in__?(klass, name, path)

          klass.send(:remove_method, name)
        end
      end
      nil
    end

    def test_methods
      __records__('test_')
    end

    def test_methods_focused
      __records__('focus_test_')
    end

    def run_test(record)
      $serialize_state_serialization_too_large = nil
      FWX::Entity.__reset_id__!
      args = FWX::Args.new($fwx, nil)
      assert = FWX::Assert.new
      log_test_running(record)
      record[:target].send(record[:m], args, assert)
      if assert.assertion_performed
        @passed << record
        log_passed
      else
        @inconclusive << record
        log_inconclusive
      end
      nil
    rescue SystemExit => e
      # exit inside a test ends the run with its status.
      raise e
    rescue Exception => e
      if test_signature_invalid_exception?(e, record)
        @invalid << record
        log_test_signature_incorrect(record)
      else
        mark_test_failed(record, e)
      end
      nil
    end

    def test_signature_invalid_exception?(e, record)
      e.message.to_s.start_with?("'#{record[:m]}': wrong number of arguments")
    end

    def mark_test_failed(record, e)
      record[:e] = e
      @failed << record
      __log_test__('Failed.')
      nil
    end

    def clear_summary
      @failed = []
      @passed = []
      @inconclusive = []
      @invalid = []
      nil
    end

    # The failures' details first, then the counts: the summary is the last
    # thing shown.
    def invalid
      @invalid
    end

    def print_summary
      unless @failed.empty?
        __log_test__('** Failures')
        @failed.each do |record|
          e = record[:e]
          __log_test__("**** Test name: #{__test_name__(record)}")
          __log_test__("#{e.to_s.gsub('* ERROR:', '').strip}\n#{e.__backtrace_to_org__}".strip)
        end
      end
      __log_test__('** Summary')
      __log_test__('*** Passed')
      __log_test__("#{@passed.length} test(s) passed.")
      @passed.each { |record| __log_test__("**** #{__test_name__(record)}") }
      __log_test__('*** Inconclusive')
      __log_test__(INCONCLUSIVE_NOTE) unless @inconclusive.empty?
      __log_test__("#{@inconclusive.length} test(s) inconclusive.")
      @inconclusive.each { |record| __log_test__("**** #{__test_name__(record)}") }
      __log_test__('*** Failed')
      __log_test__("#{@failed.length} test(s) failed.")
      @failed.each { |record| __log_test__("**** #{__test_name__(record)}") }
      unless @load_failures.empty?
        __log_test__('*** Failed to load')
        __log_test__("#{@load_failures.length} test file(s) failed to load: their tests did not run.")
        @load_failures.each do |path, e|
          __log_test__("**** #{path}")
          __log_test__(e.to_s.gsub('* ERROR:', '').strip.lines.first(3).join.strip)
        end
      end
      unless @invalid.empty?
        __log_test__('*** Wrong signature')
        __log_test__("#{@invalid.length} test(s) not run: they must take (args, assert).")
        @invalid.each { |record| __log_test__("**** #{__test_name__(record)}") }
      end
      nil
    end

    def log_passed
      __log_test__('Passed.')
    end

    def log_inconclusive
      __log_test__('Inconclusive.')
    end

    def log_no_tests_found
      __log_test__(NO_TESTS_TEXT)
    end

    def log_test_running(record)
      __log_test__("** Running: #{__test_name__(record)}")
    end

    def log_test_signature_incorrect(record)
      m = record[:m]
      __log_test__("* TEST METHOD INVALID:\n" \
                   "The test ~#{__test_name__(record)}~ must take two arguments, like this:\n" \
                   "#+begin_src\n" \
                   "  def #{m} args, assert\n" \
                   "  end\n" \
                   "#+end_src\n" \
                   "If ~#{m}~ is not meant to be a test, rename it so that its name does not begin with ~test_~.\n")
    end

    private

    # The methods a class defines itself, private ones too: a test defined
    # at the top level of a file is a private method of Object.
    def __own_methods__(klass)
      klass.instance_methods(false) + klass.private_instance_methods(false)
    end

    def __records__(prefix)
      records = []
      test_classes.each do |klass|
        names = __own_methods__(klass).map(&:to_s).select { |name| name.start_with?(prefix) }.sort
        names.each { |name| records << { target: klass.new, m: name.to_sym } }
      end
      records
    end

    def __test_name__(record)
      klass = record[:target].class
      "#{@class_labels[klass] || klass}##{record[:m]}"
    end

    # Where a game's classes are made: the top level, and the scopes that
    # console commands and the developer server's eval page run in (a class
    # there is anonymous or nested in the engine's own).
    def __test_scopes__
      scopes = [Object]
      scopes << FWX::ConsoleEvaluator.singleton_class if FWX.const_defined?(:ConsoleEvaluator)
      scopes << FWX::Api if FWX.const_defined?(:Api)
      scopes
    end

    # [scope, constant name] of every class whose name ends in "Tests".
    # Other constants with such names (a number, a module) are passed over.
    def __test_class_constants__
      __test_scopes__.flat_map do |scope|
        names = scope.constants(false).select { |name| name.to_s.end_with?('Tests') }.sort
        names.select { |name| scope.const_get(name).is_a?(Class) }.map { |name| [scope, name] }
      end
    end

    # [key, name, class] per test class; top-level classes are keyed by
    # their name alone, others by their scope too.
    def __test_class_entries__
      __test_class_constants__.map do |scope, name|
        key = scope == Object ? name.to_s : "#{scope.object_id}::#{name}"
        [key, name.to_s, scope.const_get(name)]
      end
    end

    def __defined_in__?(klass, name, path)
      location = klass.instance_method(name).source_location
      location && location[0] == path
    rescue Exception
      false
    end

    def __remove_test_classes__
      __test_class_constants__.each { |scope, name| scope.send(:remove_const, name) }
      nil
    end

    def __log_test__(text)
      FWX.__log_info__(text)
    end
  end
end
